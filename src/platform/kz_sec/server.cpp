// The server half: the service token, reconciliation, contexts on client
// sockets and the identities they yield.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "platform/kz_sec/context.h"
#include "platform/kz_sec/host_mech.h"
#include "platform/kz_sec/kz_sec.h"
#include "platform/kz_sec/sec_buffers.h"
#include "platform/kz_sec/unix_mech.h"

namespace {

using kzsec::Bytes;
using kzsec::fail;

// Held through shared_ptr, so a service found in the table stays valid after the table's lock is
// released; the mutex guards name against concurrent logins.
struct Service {
  std::mutex mutex;
  unsigned flags = 0;
  std::string name;
};

// A function-local static is built on first use, and C++ makes that safe when several threads
// arrive at once.
kzsec::HandleTable<Service>& services() {
  static kzsec::HandleTable<Service> table;
  return table;
}

// The mechanisms a server supports on a transport, in its order.
std::vector<std::uint32_t> server_mechanisms(unsigned flags) {
  // The remote flag is tested first, so it wins if both transports are named; flags naming neither
  // get the local list.
  if (flags & SEC_F_REMOTE) return {SEC_MECH_HOST};
  return {SEC_MECH_UNIX};
}

}  // namespace

int sec_start(unsigned flags, sec_token_t* service) {
  if (!service) return fail(SEC_E_BADARG, "sec_start", "no place for the service token");
  auto s = std::make_shared<Service>();
  s->flags = flags;
  *service = services().add(std::move(s));
  // The table gives 0 when it is full, which is also the value for no token. The first service
  // gets index 0 and generation 1, that is 0x00010000.
  return *service ? 0 : fail(SEC_E_NOMEM, "sec_start", "too many service tokens");
}

int sec_login_as_service(sec_token_t service, const char* name) {
  auto s = services().find(service);
  // A missing or empty name is reported with the same code as an unknown token.
  if (!s || !name || !*name) return fail(SEC_E_NOTOKEN, "sec_login_as_service", "unknown service token or name");
  std::lock_guard<std::mutex> lock(s->mutex);
  s->name = name;
  return 0;
}

// Checks that the token is still live and does nothing else; the seconds are ignored.
int sec_renew_identity(sec_token_t service, int) {
  return services().find(service) ? 0 : fail(SEC_E_NOTOKEN, "sec_renew_identity", "unknown service token");
}

int sec_reconcile_auth_methods(sec_token_t service, unsigned flags, const sec_buffer_s* client, sec_buffer_s* out) {
  if (!out) return fail(SEC_E_BADARG, "sec_reconcile_auth_methods", "no place for the answer");
  out->length = 0;
  out->value = nullptr;
  if (!services().find(service)) return fail(SEC_E_NOTOKEN, "sec_reconcile_auth_methods", "unknown service token");
  // A list that cannot be decoded leaves common empty and so ends in SEC_E_NOCOMMON, just like a
  // readable list without a match. Walking the server's mechanisms in the outer loop is what gives
  // the answer the server's order and keeps a code the client repeats from appearing twice.
  auto offered = kzsec::decode_method_list(client);
  std::vector<std::uint32_t> common;
  if (offered)
    for (std::uint32_t m : server_mechanisms(flags))
      if (std::find(offered->begin(), offered->end(), m) != offered->end()) common.push_back(m);
  if (common.empty()) return fail(SEC_E_NOCOMMON, "sec_reconcile_auth_methods", "no mechanism in common");
  return kzsec::give_buffer(kzsec::encode_method_list(common), out);
}

int sec_setup_socket(sec_token_t service, int fd, unsigned flags, sec_context_t* context) {
  if (!context) return fail(SEC_E_BADARG, "sec_setup_socket", "no place for the context");
  *context = 0;
  if (!services().find(service)) return fail(SEC_E_NOTOKEN, "sec_setup_socket", "unknown service token");
  auto ctx = std::make_shared<kzsec::Context>();
  ctx->server = true;
  sockaddr_storage sa{};
  socklen_t len = sizeof sa;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
    return fail(SEC_E_SYSTEM, "sec_setup_socket", std::strerror(errno));
  // The transport is what the socket is, whatever the caller says.
  if (sa.ss_family == AF_UNIX) {
    ctx->transport = SEC_F_LOCAL;
    ucred cred{};
    socklen_t clen = sizeof cred;
    // A failed query is not an error here; have_peer_cred then stays unset for the mechanism to
    // judge.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &clen) == 0 && clen == sizeof cred) {
      ctx->have_peer_cred = true;
      ctx->peer_uid = cred.uid;
      ctx->peer_pid = cred.pid;
    }
  } else {
    ctx->transport = SEC_F_REMOTE;
    sockaddr_storage peer{};
    socklen_t plen = sizeof peer;
    char text[INET6_ADDRSTRLEN] = "";
    // If the peer cannot be read the address stays empty, and the host mechanism refuses an empty
    // peer address.
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &plen) == 0) {
      if (peer.ss_family == AF_INET)
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&peer)->sin_addr, text, sizeof text);
      else if (peer.ss_family == AF_INET6)
        ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&peer)->sin6_addr, text, sizeof text);
    }
    ctx->peer_address = text;
  }
  // Flags that name no transport accept either kind. Naming only SEC_F_LOCAL for a TCP socket
  // fails, since 0x01000000 and 0x02000000 share no bit; the context is then dropped before it
  // gets a number.
  if ((flags & (SEC_F_LOCAL | SEC_F_REMOTE)) && !(flags & ctx->transport))
    return fail(SEC_E_BADARG, "sec_setup_socket", "the socket is not of the kind named");
  *context = kzsec::contexts().add(std::move(ctx));
  return *context ? 0 : fail(SEC_E_NOMEM, "sec_setup_socket", "too many security contexts");
}

int sec_receive_sec_context(sec_context_t context, const sec_buffer_s* in, sec_buffer_s* out) {
  if (!out) return fail(SEC_E_BADARG, "sec_receive_sec_context", "no place for the answer");
  out->length = 0;
  out->value = nullptr;
  auto ctx = kzsec::contexts().find(context);
  if (!ctx || !ctx->server) return fail(SEC_E_NOTOKEN, "sec_receive_sec_context", "unknown security context");
  // Held for the whole exchange, so two tokens for one context are handled one after the other.
  // The table's lock is already released, so a slow host exchange does not hold up lookups of
  // other contexts.
  std::lock_guard<std::mutex> lock(ctx->mutex);
  auto token = kzsec::decode_token(in);
  // Refusal is final: the state leaves kNew, so later tokens are refused too. This also applies to
  // a completed context that receives another token, whose identity can then no longer be fetched.
  auto refuse = [&](const char* why) {
    ctx->state = kzsec::Context::State::kRefused;
    return fail(SEC_E_REFUSED, "sec_receive_sec_context", why);
  };
  if (ctx->state != kzsec::Context::State::kNew) return refuse("the context is not expecting a token");
  if (!token) return refuse("the token is malformed");
  Bytes answer;
  int rc;
  switch (token->mechanism) {
    case SEC_MECH_UNIX:
      rc = kzsec::unix_server_receive(*ctx, token->data, answer);
      break;
    case SEC_MECH_HOST:
      // Host credentials are tied to the peer's address, which is recorded only for remote
      // sockets, so on a local socket they are refused without asking the daemon.
      rc = ctx->transport == SEC_F_REMOTE ? kzsec::host_server_receive(*ctx, token->data, answer) : SEC_E_REFUSED;
      break;
    default:
      rc = SEC_E_REFUSED;
  }
  if (rc == SEC_E_REFUSED) return refuse("the client could not be authenticated");
  // Other codes go back unchanged, with out still empty and without marking the context refused
  // here.
  if (rc != 0) return rc;
  // The answer repeats the client's mechanism code. The host mechanism adds no data, so its answer
  // is the bare 6-byte head.
  return kzsec::give_buffer(kzsec::encode_token({token->mechanism, answer}), out);
}

// Either pointer may be null when the caller does not want that text. Both are cleared before the
// lookup, so a failure there leaves no stale pointer behind.
int sec_get_client_identity(sec_context_t context, char** network_identity, char** mapped_identity) {
  if (network_identity) *network_identity = nullptr;
  if (mapped_identity) *mapped_identity = nullptr;
  auto ctx = kzsec::contexts().find(context);
  if (!ctx) return fail(SEC_E_NOTOKEN, "sec_get_client_identity", "unknown security context");
  std::lock_guard<std::mutex> lock(ctx->mutex);
  // The state is checked as well as the text, because a context refused after completing may still
  // hold its old identity.
  if (ctx->state != kzsec::Context::State::kComplete || ctx->network_identity.empty())
    return fail(SEC_E_REFUSED, "sec_get_client_identity", "the context holds no identity");
  if (network_identity) *network_identity = kzsec::give_text(ctx->network_identity.c_str());
  // An empty mapped identity is given as null, as for a host client whose user is not root.
  if (mapped_identity && !ctx->mapped_identity.empty())
    *mapped_identity = kzsec::give_text(ctx->mapped_identity.c_str());
  if (network_identity && !*network_identity) return fail(SEC_E_NOMEM, "sec_get_client_identity", "no memory");
  return 0;
}
