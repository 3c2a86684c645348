#include "tavd/peercmd/identity_binding.h"

#include <algorithm>

#include "tavd/acl/acl.h"
#include "tavd/sec/sec_thread.h"

PeerIdentity bind_peer_identity(const std::uint8_t* record, std::uint32_t length, const std::string& sender_id_text,
                                const std::vector<std::string>& member_ids, const std::vector<std::string>& known_ids,
                                std::vector<std::uint8_t>* out) {
  out->clear();
  if (!record || length == 0) return PeerIdentity::kNone;
  acl_identity who;
  if (!acl_parse_identity(record, length, &who)) return PeerIdentity::kUnreadable;
  std::string host = who.host;
  if (host.empty()) {
    // An identity without '@' is a host itself.
    host = who.network;
  }
  auto lower = [](std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
  };
  auto listed = [&](const std::vector<std::string>& ids, const std::string& h) {
    return std::any_of(ids.begin(), ids.end(), [&](const std::string& id) { return lower(id) == h; });
  };
  std::string h = lower(host);
  // The sending node's own users, and those of the other members of the peer
  // domain it shares with this node: a member's daemon authenticated the
  // remote client it forwards for (a contact in the domain's scope).
  bool member = h == lower(sender_id_text) || listed(member_ids, h);
  if (!member && (listed(known_ids, h) || h == "localhost")) return PeerIdentity::kNotVouched;
  bool roots = !who.host.empty() && who.network.size() == who.host.size() + 5 && who.network.compare(0, 5, "root@") == 0;
  // A member's root is "root" here: named by its node's id, or named by its
  // host and mapped to "root" by the member that took the remote contact (it
  // found the connection's address among the domain's nodes).
  bool members_root = roots && (member || (!member_ids.empty() && who.mapped == "root"));
  *out = make_identity_record(who.network, members_root ? "root" : "");
  return PeerIdentity::kTaken;
}
