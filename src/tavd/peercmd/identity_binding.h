// Whom a command from a peer daemon may act for. The peer's node is known from
// the authenticated channel; the identity record the peer sends with the
// command is taken only for what that node can vouch for: a network identity
// whose host is that node itself, or a host outside the peer domain that the
// peer authenticated. An identity naming this node, another node of the
// domain, or none at all, is not taken (the command then acts for no one and
// the access check denies it). A mapped local identity is the peer's own
// mapping and is never carried over; the sending node's root user is "root"
// here too (the ACLs' "none:root" admits the domain's roots). Main thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

enum class PeerIdentity {
  kTaken,        // *out holds the record to use
  kNone,         // no record came
  kUnreadable,   // a record that does not parse
  kNotVouched,   // its host is this node or another node of the domain
};

// `sender_id_text` is the sending node's id as identities name it ("0x%016llx");
// `domain_ids` the ids of every node of the peer domain.
PeerIdentity bind_peer_identity(const std::uint8_t* record, std::uint32_t length, const std::string& sender_id_text,
                                const std::vector<std::string>& domain_ids, std::vector<std::uint8_t>* out);
