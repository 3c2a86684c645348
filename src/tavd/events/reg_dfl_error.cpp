// A node, or a whole domain, that runs below the daemon function level a
// registration needs: its resources (or the class) cannot be monitored there
// until the level rises, and the client hears it once per resource.
#include <string>
#include <vector>

#include "platform/kz_pmsg/kz_pmsg.h"
#include "tavd/alloc/ctb.h"
#include "tavd/core/trace_points.h"
#include "tavd/env/env.h"
#include "tavd/events/events.h"
#include "tavd/log/log.h"
#include "tavd/nodes/domains.h"
#include "tavd/nodes/peer_domains.h"
#include "tavd/response/response.h"

namespace {

constexpr std::uint32_t kPendingFirst = 0x400, kPendingRefresh = 0x800;
constexpr int kMsgNodeLevel = 201;    // 2610-435
constexpr int kMsgDomainLevel = 202;  // 2610-436
// Element state: reported (counted), and reported for the level (waiting for it).
constexpr std::uint8_t kReported = 0x4, kLevelReported = 0x8;
// Set on the registration itself when the report was recorded in class_state rather than in a peer
// domain's entry.
constexpr std::uint16_t kRegLevelWaiting = 0x8;

bool class_registration(const cmd_trkng_blk* ctb, const event_reg* reg) {
  return (ctb->ctb_flags & CTB_CLASS) || reg->rec.kind == 'P' || reg->rec.kind == 'D';
}

}  // namespace

// Returns the number of events sent, 0 without a registration. The call may be repeated for the
// same node: kLevelReported, or the node list where there is no entry, holds back a second report.
int reg_node_dfl_error(cmd_trkng_blk* ctb, std::uint16_t node, std::uint32_t code,
                       const std::vector<kz_resource_handle_t>& handles) {
  TAVD_ASSERT(code == kErrNodeLevel || code == kErrDomainLevel, code, node, "reg_node_dfl_error: error code");
  event_reg* reg = ctb ? reg_of(ctb) : nullptr;
  if (!reg) return 0;
  const bool mgmt = (ctb->ctb_flags & CTB_SCOPE_DM) != 0;
  const int domain = mgmt ? DOMAIN_MGMT : DOMAIN_PEER;
  // Management scope keeps its class marks per peer domain, so the node is mapped to its domain
  // first; with kNoNode no entry is looked up below.
  const std::uint16_t pd = mgmt ? get_mnpd_id_from_node(node) : kNoNode;
  std::string name;
  if (code == kErrNodeLevel) {
    const char* n = get_node_name_from_number(domain, node);
    name = n && *n ? n : kUnknownNodeName;
  } else if (mgmt) {
    const mnpd_record* r = pd < mnpd_by_index.size() ? mnpd_by_index[pd] : nullptr;
    name = r ? r->name : kUnknownNodeName;
  } else {
    name = cluster_name;
  }
  const char* l = kz_pmsg_locale_name_1(ctb->ctb_locale);
  std::vector<std::uint8_t> ced =
      mcp_make_ced(l && *l ? l : "C", code == kErrNodeLevel ? kMsgNodeLevel : kMsgDomainLevel, "s", name.c_str());
  // Taken before the first send, because afterwards ctb may no longer be the same live block and
  // its fields could not be relied on to tell.
  const std::uint16_t index = ctb->ctb_index;
  const std::uint32_t seq = ctb->ctb_seq;
  int sent = 0;
  if (class_registration(ctb, reg)) {
    ptb_entry* te = mgmt && pd != kNoNode && ctb->ctb_ptb ? get_ptb_info_from_mnpd_id(ctb->ctb_ptb, pd) : nullptr;
    if (!mgmt || te) {
      // Management scope has one set of marks per peer domain, the other scope one for the whole
      // registration; the same bits are used in both.
      std::uint16_t& state = te ? te->flags : reg->class_state;
      if (!(state & kLevelReported)) sent += evgen_err_event_notify(ctb, nullptr, code, 0, &ced, 0, name.c_str());
      state |= kReported | kLevelReported;
      if (!te) reg->flags |= kRegLevelWaiting;
    } else if (add_node_to_reg_nlm(&reg->nodes, node, 16)) {
      // Without an entry the node list does the marking. 16 belongs to this report; 2 is the mark
      // reg_node_error tests before it tells a class that a node left, so it is set here too.
      sent += evgen_err_event_notify(ctb, nullptr, code, 0, &ced, 0, name.c_str());
      add_node_to_reg_nlm(&reg->nodes, node, 2);
    }
  } else {
    for (const kz_resource_handle_t& h : handles) {
      auto it = reg->index.find(h);
      if (it == reg->index.end()) continue;  // left the registration meanwhile
      event_rsrc_cb* e = it->second;
      if (e->state & kLevelReported) continue;
      // Bit 0x1 wins over 0x2. For example, state 0x1 sends kPendingFirst, leaves pending alone
      // and ends as 0xc; state 0 sends no flag, raises pending by one and also ends as 0xc.
      std::uint32_t flags = (e->state & 0x1) ? kPendingFirst : (e->state & 0x2) ? kPendingRefresh : 0;
      if (!(e->state & 0x7)) ++reg->pending;
      // Marked before the send, since e may be gone once the notification returns.
      e->state = static_cast<std::uint8_t>((e->state & ~0x3) | kReported | kLevelReported);
      ++reg->refresh_marks;
      sent += evgen_err_event_notify(ctb, &h, code, 0, &ced, flags, name.c_str());
      // Sending may have ended the registration (its client went).
      if (ctb_lookup(index, seq) != ctb || !(reg = reg_of(ctb))) break;
    }
  }
  tavd_trace(TRC_REG, 0, 19, "reg: block %u: node %u below the function level (0x%x), %d events\n", index, node, code,
             sent);
  return sent;
}
