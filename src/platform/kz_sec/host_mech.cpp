#include "platform/kz_sec/host_mech.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/kz_cas/cas_client.h"
#include "platform/kz_sec/hmac_sha1.h"
#include "platform/kz_sec/kz_sec.h"
#include "platform/kz_sec/sec_buffers.h"

namespace kzsec {

namespace {

constexpr char kKeyLabel[] = "kz-host-session";

std::vector<std::uint8_t> signing_key(const kz_cas_session_key& k) {
  Sha1Stream s;
  s.update(kKeyLabel, sizeof kKeyLabel - 1);
  s.update(k.bytes, static_cast<std::size_t>(k.length));
  std::vector<std::uint8_t> key(kHmacSha1Size);
  s.finish(key.data());
  return key;
}

const char* target_user() {
  const char* u = std::getenv("KZ_SEC_TARGET_USER");
  return u && *u ? u : "root";
}

bool loopback(const std::string& address) { return address.rfind("127.", 0) == 0 || address == "::1"; }

// Whether `host` names the address the connection comes from.
bool host_is_peer(const std::string& host, const std::string& peer, bool ambiguous) {
  if (peer.empty()) return false;
  if (loopback(peer)) return ambiguous;
  addrinfo hints{}, *res = nullptr;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0) return false;
  bool match = false;
  for (addrinfo* r = res; r && !match; r = r->ai_next) {
    char text[INET6_ADDRSTRLEN] = "";
    if (r->ai_family == AF_INET)
      inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(r->ai_addr)->sin_addr, text, sizeof text);
    else if (r->ai_family == AF_INET6)
      inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(r->ai_addr)->sin6_addr, text, sizeof text);
    match = peer == text;
  }
  freeaddrinfo(res);
  return match;
}

// The monitoring daemons' node table of the peer domain this node is online
// in: KZ_PRM_NODES, else kz_prm.nodes in the configuration directory (the
// domain manager writes it for that domain only).
std::string domain_node_table() {
  const char* t = std::getenv("KZ_PRM_NODES");
  if (t && *t) return t;
  const char* cfg = std::getenv("KZ_CFG_DIR");
  return std::string(cfg && *cfg ? cfg : "/var/kz/cfg") + "/kz_prm.nodes";
}

// Whether `peer` is an address of a node of that table (lines "<node>
// <address> <port>", '#' comments). A table that cannot be read names no node.
bool address_of_domain_node(const std::string& peer) {
  if (peer.empty() || loopback(peer)) return false;
  FILE* f = std::fopen(domain_node_table().c_str(), "re");
  if (!f) return false;
  char line[512];
  bool found = false;
  while (!found && std::fgets(line, sizeof line, f)) {
    if (char* hash = std::strchr(line, '#')) *hash = 0;
    char address[INET6_ADDRSTRLEN + 1] = "";
    unsigned node = 0, port = 0;
    if (std::sscanf(line, "%u %46s %u", &node, address, &port) == 3) found = peer == address;
  }
  std::fclose(f);
  return found;
}

}  // namespace

int host_server_receive(Context& ctx, const std::vector<std::uint8_t>& data, std::vector<std::uint8_t>& out) {
  out.clear();
  if (data.empty() || data.size() > KZ_CAS_MAX_CREDS) return SEC_E_REFUSED;
  kz_cas_result r{};
  int rc = kz_cas_authenticate(data.data(), data.size(), 0, nullptr, &r);
  int result = SEC_E_REFUSED;
  if (rc == 0 && r.identity && r.key.length > 0) {
    std::string id = r.identity;
    std::size_t at = id.find('@');
    std::string host = at == std::string::npos ? "" : id.substr(at + 1);
    if (at != std::string::npos && at > 0 && host_is_peer(host, ctx.peer_address, (r.flags & KZ_CAS_R_AMBIGUOUS) != 0)) {
      ctx.network_identity = id;
      // The root user of another node of this node's peer domain is that
      // domain's root ("root" to the ACLs, as on the daemons' own messages);
      // of any other host this node trusts "any_root" (the ACLs let it make
      // and start peer domains here). The node is the connection's source
      // address, which the credentials' host was just checked against.
      if (id.compare(0, at, "root") == 0)
        ctx.mapped_identity = address_of_domain_node(ctx.peer_address) ? "root" : "any_root";
      ctx.key = signing_key(r.key);
      ctx.protect = true;
      ctx.mechanism = SEC_MECH_HOST;
      ctx.state = Context::State::kComplete;
      result = 0;
    }
  }
  kz_cas_release_result(&r);
  if (result != 0) ctx.state = Context::State::kRefused;
  return result;
}

int host_client_start(Context& ctx, std::vector<std::uint8_t>& data) {
  data.clear();
  ctx.mechanism = SEC_MECH_HOST;
  if (ctx.target_host.empty()) return fail(SEC_E_BADARG, "sec_client_start", "no host named for the host mechanism");
  kz_cas_result r{};
  int rc = kz_cas_acquire_creds(target_user(), ctx.target_host.c_str(), 0, nullptr, &r);
  if (rc != 0) {
    kz_cas_release_result(&r);
    return SEC_E_REFUSED;  // the thread's error is the authentication daemon's answer
  }
  if (!r.creds.value || r.creds.length <= 0 || r.key.length <= 0) {
    kz_cas_release_result(&r);
    return fail(SEC_E_REFUSED, "sec_client_start",
                "the authentication daemon gave no session key (is the daemon's host in the trusted host list?)");
  }
  const auto* p = static_cast<const std::uint8_t*>(r.creds.value);
  data.assign(p, p + r.creds.length);
  ctx.key = signing_key(r.key);
  ctx.protect = true;
  ctx.state = Context::State::kAwaitingServer;
  kz_cas_release_result(&r);
  return 0;
}

int host_client_finish(Context& ctx, const std::vector<std::uint8_t>&) {
  if (ctx.state != Context::State::kAwaitingServer)
    return fail(SEC_E_REFUSED, "sec_client_continue", "the context is not waiting for the daemon");
  ctx.state = Context::State::kComplete;
  return 0;
}

}  // namespace kzsec
