#include "tavd/peercmd/identity_binding.h"

#include <algorithm>

#include "tavd/acl/acl.h"
#include "tavd/sec/sec_thread.h"

PeerIdentity bind_peer_identity(const std::uint8_t* record, std::uint32_t length, const std::string& sender_id_text,
                                const std::vector<std::string>& domain_ids, std::vector<std::uint8_t>* out) {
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
  std::string h = lower(host);
  bool senders = h == lower(sender_id_text);
  if (!senders) {
    for (const std::string& id : domain_ids)
      if (lower(id) == h) return PeerIdentity::kNotVouched;
    if (h == "localhost") return PeerIdentity::kNotVouched;
  }
  bool senders_root = senders && !who.host.empty() && who.network.size() == who.host.size() + 5 &&
                      who.network.compare(0, 5, "root@") == 0;
  *out = make_identity_record(who.network, senders_root ? "root" : "");
  return PeerIdentity::kTaken;
}
