// Whom a command from a peer daemon may act for. The peer's node is known from
// the authenticated channel; the identity record the peer sends with the
// command is taken only for what that node can vouch for: a network identity
// whose host is that node itself or another member of the peer domain it
// shares with this one (a remote client it authenticated for the domain's
// scope), or a host outside the domains that the peer authenticated. An
// identity naming a node of another domain of this one (a management
// server's peer cannot act for the users of its managed node's peers), or
// none at all, is not taken (the command then acts for no one and the access
// check denies it). A mapped local identity is the peer's own mapping and is
// never carried over, but for a member's root user, which is "root" here too
// (the ACLs' "none:root" admits the domain's roots): the sending node's, one
// named by a member's id, or one the sending member mapped to "root" (the
// root of a member whose remote contact it took, named by its host). Main
// thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class PeerIdentity {
  kTaken,        // *out holds the record to use
  kNone,         // no record came
  kUnreadable,   // a record that does not parse
  kNotVouched,   // its host is a node of another domain, or this host by name
};

// `sender_id_text` is the sending node's id as identities name it ("0x%016llx");
// `member_ids` the ids of the peer domain's nodes (this one among them) when
// the sender is a member of it, else none; `known_ids` every node this one
// knows in any of its domains.
PeerIdentity bind_peer_identity(const std::uint8_t* record, std::uint32_t length, const std::string& sender_id_text,
                                const std::vector<std::string>& member_ids, const std::vector<std::string>& known_ids,
                                std::vector<std::uint8_t>* out);
