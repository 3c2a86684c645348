/*
 * Sets up a session key between two processes on one host in a single exchange of random values.
 * unix_client_start draws the client's value and keeps it in the context; unix_server_receive adds
 * its own, derives the key and is complete at once; unix_client_finish derives the same key from
 * the kept value and the reply. The server takes the client's identity from the peer uid in the
 * context, not from the token.
 */
#include "platform/kz_sec/unix_mech.h"

#include <pwd.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/kz_sec/hmac_sha1.h"
#include "platform/kz_sec/kz_sec.h"
#include "platform/kz_sec/sec_buffers.h"
#include "proto/wire/byte_order.h"

namespace kzsec {

namespace {

constexpr char kKeyLabel[] = "kz-unix-session";

std::vector<std::uint8_t> derive_key(const std::vector<std::uint8_t>& client, const std::uint8_t* server) {
  Sha1Stream s;
  // Both sides must hash label, client value and server value in this order, or their keys differ.
  // The label's terminating zero is left out.
  s.update(kKeyLabel, sizeof kKeyLabel - 1);
  s.update(client.data(), client.size());
  s.update(server, kUnixNonceSize);
  std::vector<std::uint8_t> key(kHmacSha1Size);
  s.finish(key.data());
  return key;
}

// The login of uid, or its number when the user database has no entry.
std::string login_of(uid_t uid) {
  std::vector<char> buf(4096);
  passwd pw{};
  passwd* found = nullptr;
  // getpwuid_r returns 0 with found null when there is no entry, so both are tested.
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found && found->pw_name && *found->pw_name)
    return found->pw_name;
  return std::to_string(uid);
}

}  // namespace

bool random_bytes(std::uint8_t* out, std::size_t n) {
  while (n > 0) {
    // getrandom may return fewer bytes than asked, so the loop goes on from where it stopped.
    ssize_t got = ::getrandom(out, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

int unix_server_receive(Context& ctx, const std::vector<std::uint8_t>& data, std::vector<std::uint8_t>& out) {
  // The exact size, 4 + 32 = 36 bytes, keeps the flag load and the copy below within the token.
  if (ctx.transport != SEC_F_LOCAL || !ctx.have_peer_cred || data.size() != 4 + kUnixNonceSize)
    return SEC_E_REFUSED;
  std::uint32_t flags = load_u32(data.data(), ByteOrder::kBig);
  std::vector<std::uint8_t> client(data.begin() + 4, data.end());
  out.resize(kUnixNonceSize);
  if (!random_bytes(out.data(), out.size())) return fail(SEC_E_SYSTEM, "sec_receive_sec_context", "no random bytes");
  ctx.key = derive_key(client, out.data());
  ctx.protect = (flags & SEC_F_PROTECT) != 0;
  std::string login = login_of(ctx.peer_uid);
  ctx.network_identity = login + "@LOCALHOST";
  ctx.mapped_identity = login;
  ctx.mechanism = SEC_MECH_UNIX;
  ctx.state = Context::State::kComplete;
  return 0;
}

int unix_client_start(Context& ctx, bool protect, std::vector<std::uint8_t>& data) {
  ctx.nonce.resize(kUnixNonceSize);
  if (!random_bytes(ctx.nonce.data(), ctx.nonce.size()))
    return fail(SEC_E_SYSTEM, "sec_client_start", "no random bytes");
  data.assign(4, 0);
  store_u32(data.data(), protect ? SEC_F_PROTECT : 0, ByteOrder::kBig);
  data.insert(data.end(), ctx.nonce.begin(), ctx.nonce.end());
  ctx.protect = protect;
  ctx.mechanism = SEC_MECH_UNIX;
  ctx.state = Context::State::kAwaitingServer;
  return 0;
}

int unix_client_finish(Context& ctx, const std::vector<std::uint8_t>& data) {
  // After completion the state no longer fits, so a second token cannot replace the key.
  if (ctx.state != Context::State::kAwaitingServer || data.size() != kUnixNonceSize)
    return fail(SEC_E_REFUSED, "sec_client_continue", "the daemon's token is not usable");
  ctx.key = derive_key(ctx.nonce, data.data());
  ctx.state = Context::State::kComplete;
  return 0;
}

}  // namespace kzsec
