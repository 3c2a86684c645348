// Management-domain commands of Globalized classes: sent through the entries of
// their peer-domain tracking block (one node of each managed peer domain, the
// preferred node, and the plain managed nodes of its node list), a failed node
// of a peer domain replaced by another member while the entry's hop count
// lasts, and the answer when it has run out. Main thread.
#pragma once

#include <cstdint>
#include <vector>

struct cmd_trkng_blk;
struct rsrc_handle_cb;
struct send_msg_blk;

// Queues the block to every entry not yet sent (an entry's node becomes none,
// so a later pass does not send it again) and to the nodes of the block's node
// list other than this one; the block's answers are counted up by them. An
// entry without hops left is answered by cmdu_DD_hop_count_exhausted instead.
// The number of nodes queued or answered for.
int cmd_enq_via_ptb(cmd_trkng_blk* ctb);

// Answers the block's commands from `slot` on (those `answered` does not mark,
// when given) with "not currently available on node" naming `node` of the
// management domain, and counts them answered; nothing for registrations.
void cmdu_DD_hop_count_exhausted(cmd_trkng_blk* ctb, std::uint16_t node, rsrc_handle_cb* rh, int slot,
                                 std::vector<bool>* answered = nullptr);
// The same for one answer of command `slot` (the resource `rh`, or the class
// when none), counting nothing: the caller counts the answer it stands for.
// `node` is of the block's domain (a peer-domain block's resource that stays
// with a failed node is answered so too). A validation answers each of its
// handles (the daemon's own to its command, a peer's to the peer); the daemon's
// own enumeration ends its command's fetch as not available on the node.
void cmdu_DD_hop_answer(cmd_trkng_blk* ctb, std::uint16_t node, const rsrc_handle_cb* rh, int slot, bool final);

// A send block of a tracking entry that could not be delivered: sent again to
// another member of its peer domain when the entry has hops left, else
// answered by cmdu_DD_hop_count_exhausted. False when the block is no such
// send (the unreachable-node error applies); *freed when its command went.
bool mgmt_redirect_failed(send_msg_blk* b, bool* freed);

// The redirect of a failed send that the redirect rules of Globalized classes
// may put in place of mgmt_redirect_failed (same contract).
extern bool (*mgmt_redirect_hook)(send_msg_blk* b, bool* freed);

inline constexpr std::uint32_t kErrNotAvailableOnNode = 0x40014;
inline constexpr int kMsgNotAvailableOnNode = 156;
