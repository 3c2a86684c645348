// Keeping the trusted host list in step with a peer domain: every node's
// first node name and each of its interface addresses are entered with the
// node's public key. A node set is rewritten into the list in one pass (an
// entry of a name already listed keeps its place and gets the new key, new
// names go to the end, struck-out and duplicate entries are dropped); a
// single address is stored or struck out in place by the host
// authentication library.
//
// The rewrite writes "<list>.tmp" and renames it over the list. Every writer
// of the list, this rewrite and the library's in-place changes alike, first
// takes the lock file "<list>.lck" (a file that is never replaced, so a
// waiting writer never ends up with a lock on a list that was renamed away),
// then the list's own whole-file lock, which keeps readers out of a half-made
// change. The mode changes happen under those locks: the new list is 0444
// before it is renamed into place, and the list is 0444 again after every
// call. Blocking: up to about two seconds for each lock, plus the file I/O.
// Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "hostauth/thlist/thl_list.h"

namespace dmg {

// One node as the list needs it: its public key (a host token: 8-byte header
// and key; empty when the node has none), its node names (only the first is
// entered) and its interface addresses in interface-list order.
struct ThlNode {
  std::vector<unsigned char> key;
  std::vector<std::string> nodeNames;
  std::vector<std::string> addresses;
};

// The in-memory list of a node set: for each node with a key, in order, its
// first node name when that is a non-empty text, then its addresses; each
// new element at the head. 0, or the code of the failed addition (the part
// built so far is released, *list left null).
int buildTHLList(const std::vector<ThlNode>& nodes, sec_thlist_s** list);

// One record in file order (big-endian words) and its host name.
struct ThlRecord {
  std::vector<unsigned char> bytes;
  std::string name;
};
// The host name of a live record in a slot of `size` bytes at `p`; false
// for a struck-out, cleared or damaged slot (every length checked against
// the slot).
bool thlLiveName(const unsigned char* p, std::uint32_t size, std::string* name);
// Host names as the library's look-ups compare them: ignoring ASCII case.
bool thlSameName(const std::string& a, const std::string& b);
// The new list from the old one's bytes and the update records (in the order
// they go to the end): live records keep their place, replaced by the update
// record of their name; struck-out, damaged and duplicate records are
// dropped; a slot the rest of the bytes cannot hold ends the walk; the
// update records not used follow.
std::vector<unsigned char> rewriteTHLImage(const unsigned char* old, std::size_t size, std::vector<ThlRecord> update);

// Rewrites the trusted host list file from `list`: 0 on success, 4 for no
// list, 6 when memory is short, 30 when a lock was not had in time, 37 when
// the new file cannot be made, read, flushed or renamed, or the code of the
// failed library step (21 when the list file does not exist: it is never
// created here). Never raises.
int sec_upd_thl_from_list(sec_thlist_s* list);

// sec_upd_thl_from_list that raises norq_rmf::RMOperError ("updateTHL",
// operation "sec_upd_thl_from_list", the code) on failure.
void updateTHL(sec_thlist_s* list);

// (host name or address, key) pairs added to the list in one rewrite; raises
// RMOperError "sec_add_host_token_to_list" or "sec_upd_thl_from_list".
void updateTHL(const std::vector<std::pair<std::string, std::string>>& entries);

// Enters a node set (a domain's nodes, or one node) into the list: nothing
// happens for an empty set or one without keys; raises RMOperError naming
// `function` and the failing operation.
void updNodesTHL(const std::vector<ThlNode>& nodes, const char* function = "updDomainTHL");

// Stores one interface address with its node's key in place; nothing without
// an address or a key. Raises RMOperError ("updNetIfTHL",
// "sec_store_host_token", code).
void updNetIfTHL(const char* address, const std::vector<unsigned char>& key);

// Strikes an address out of the list in place; the result is not checked.
void delNetIfTHL(const char* address);

// A node removal tells the removed nodes to drop the domain only once the
// removal is committed, over sessions authenticated at their addresses:
// those addresses stay trusted on the node that removes until it has told
// them (a deletion committed meanwhile keeps them), then go.
void holdTrustedAddresses(const std::vector<std::string>& addresses);
bool trustedAddressHeld(const std::string& address);
// Strikes the held addresses out (a removal that was committed) or only
// forgets them (one that was not, whose interfaces stay).
void releaseTrustedAddresses(bool strike);

}  // namespace dmg
