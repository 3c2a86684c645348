#include "platform/kz_sec/host_mech.h"

#include "platform/kz_sec/kz_sec.h"
#include "platform/kz_sec/sec_buffers.h"

namespace kzsec {

int host_server_receive(Context& ctx, const std::vector<std::uint8_t>&, std::vector<std::uint8_t>&) {
  ctx.state = Context::State::kRefused;
  return SEC_E_REFUSED;
}

int host_client_start(Context& ctx, std::vector<std::uint8_t>& data) {
  data.clear();
  ctx.mechanism = SEC_MECH_HOST;
  ctx.state = Context::State::kAwaitingServer;
  return 0;
}

int host_client_finish(Context&, const std::vector<std::uint8_t>&) {
  return fail(SEC_E_REFUSED, "sec_client_continue", "host-based credentials are not available");
}

}  // namespace kzsec
