// Fuzz target of the security library's readers of client bytes: the bytes
// are taken as a method list to reconcile and as a client token on a fresh
// server context of a local socket pair (what the daemon's security thread
// does with a client's record).
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/kz_sec/kz_sec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static sec_token_t service = [] {
    sec_token_t t = 0;
    sec_start(64, &t);
    sec_login_as_service(t, "kztav");
    return t;
  }();
  std::vector<std::uint8_t> bytes(data, data + size);
  sec_buffer_s in{static_cast<std::int32_t>(bytes.size()), bytes.data()}, out{};
  for (unsigned transport : {SEC_F_LOCAL, SEC_F_REMOTE}) {
    sec_reconcile_auth_methods(service, transport, &in, &out);
    sec_release_buffer(&out);
  }
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return 0;
  sec_context_t ctx = 0;
  if (sec_setup_socket(service, sv[0], SEC_F_SOCKET | SEC_F_LOCAL, &ctx) == 0) {
    int rc = sec_receive_sec_context(ctx, &in, &out);
    if (rc != 0 && rc != SEC_E_REFUSED && rc != SEC_E_SYSTEM) std::abort();  // only codes the daemon answers
    char *net = nullptr, *mapped = nullptr;
    if (sec_get_client_identity(ctx, &net, &mapped) == 0 && !net) std::abort();
    std::free(net);
    std::free(mapped);
    sec_release_buffer(&out);
    sec_end_context(ctx);
  }
  close(sv[0]);
  close(sv[1]);
  return 0;
}
