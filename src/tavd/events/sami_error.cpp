// A select-and-monitor that cannot reach a node: the registration that asked
// for it would otherwise wait for that node's match set without end.
#include <cstring>

#include "platform/kz_pmsg/kz_pmsg.h"
#include "tavd/alloc/ctb.h"
#include "tavd/alloc/xmit.h"
#include "tavd/core/trace_points.h"
#include "tavd/events/events.h"
#include "tavd/log/log.h"
#include "tavd/nodes/domains.h"
#include "tavd/response/response.h"
#include "tavd/rsrc/rsrc.h"

namespace {

constexpr std::uint32_t kOptRelist = 0x2;
constexpr std::size_t kOffOptions = 12;

// The option word of the block's select-and-monitor record (0 without one).
std::uint32_t options_of(const cmd_trkng_blk* c) {
  const xmit_cb* x = c->ctb_xcb;
  std::uint32_t v = 0;
  if (x && x->used >= 2 && x->slots[1].addr && kOffOptions + 4 <= x->slots[1].length)
    std::memcpy(&v, x->slots[1].addr + kOffOptions, 4);
  return v;
}

}  // namespace

int sami_send_error(cmd_trkng_blk* sami_ctb, int domain, std::uint16_t node) {
  if (!sami_ctb || sami_ctb->ctb_kind != 6 || (options_of(sami_ctb) & kOptRelist)) return 0;
  const ctb_exec* x = exec_if(sami_ctb);
  if (!x) return 0;
  cmd_trkng_blk* reg = ctb_lookup(x->parent_index, x->parent_seq);
  if (!reg || !(reg->ctb_flags & CTB_REGISTERED) || !(reg->ctb_flags & (CTB_SCOPE_SR | CTB_SCOPE_DM)) || !reg_of(reg))
    return 0;
  const char* name = domain >= 0 && domain < DOMAIN_COUNT ? get_node_name_from_number(domain, node) : nullptr;
  if (!name) name = kUnknownNodeName;
  const char* l = kz_pmsg_locale_name_1(reg->ctb_locale);
  std::vector<std::uint8_t> ced = mcp_make_ced(l && *l ? l : "C", kMsgNodeLeft, "s", name);
  int sent = evgen_err_event_notify(reg, nullptr, kErrNodeLeft, 0, &ced, 0, name);
  tavd_trace(TRC_SAMI, 0, 23, "sami: block %u of registration block %u did not reach node %u: %s\n",
             sami_ctb->ctb_index, reg->ctb_index, node, sent ? "reported" : "not reported");
  return sent;
}
