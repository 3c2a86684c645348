// Resources that leave a registration without a final evaluation where they
// are served (no predicate there, or their node could not be reached) are
// reported to the client here, so that it still learns why they left.
#include "tavd/alloc/ctb.h"
#include "tavd/core/trace_points.h"
#include "tavd/events/events.h"
#include "tavd/log/log.h"

std::uint32_t punreg_event_flags(std::uint32_t reason) {
  switch (reason) {
    case 1:
    case 3: return 160;
    case 2: return 288;
    case 5: return 96;
    default: return 0;
  }
}

int reg_proxy_punreg(cmd_trkng_blk* reg_ctb, const std::vector<kz_resource_handle_t>& handles, std::uint32_t reason,
                     const char* node_name) {
  std::uint32_t flags = punreg_event_flags(reason);
  if (!reg_ctb || !flags || !reg_ctb->ctb_session || !reg_of(reg_ctb)) return 0;
  int sent = 0;
  for (const kz_resource_handle_t& h : handles)
    sent += evgen_err_event_notify(reg_ctb, &h, 0, 0, nullptr, flags, node_name);
  tavd_trace(TRC_REG, 0, 13, "reg: block %u: %d of %zu resources reported left (reason %u, node %s)\n",
             reg_ctb->ctb_index, sent, handles.size(), reason, node_name ? node_name : "this");
  return sent;
}
