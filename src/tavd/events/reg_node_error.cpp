// A node that can no longer serve a registration: the client hears it once per
// resource (or once for a class) until the node answers for it again, so that
// it knows what is no longer monitored and why.
#include <vector>

#include "platform/kz_pmsg/kz_pmsg.h"
#include "tavd/alloc/ctb.h"
#include "tavd/alloc/index_table.h"
#include "tavd/core/trace_points.h"
#include "tavd/events/events.h"
#include "tavd/log/log.h"
#include "tavd/nodes/domains.h"
#include "tavd/inst/inst.h"
#include "tavd/nodes/handle_ids.h"
#include "tavd/nodes/node_maps.h"
#include "tavd/nodes/peer_domains.h"
#include "tavd/response/response.h"

namespace {

constexpr std::uint32_t kPendingFirst = 0x400;   // the answer for the resource was still outstanding
constexpr std::uint32_t kPendingRefresh = 0x800;

int domain_of(const cmd_trkng_blk* ctb) {
  if (ctb->ctb_flags & CTB_SCOPE_SR) return DOMAIN_PEER;
  if (ctb->ctb_flags & CTB_SCOPE_DM) return DOMAIN_MGMT;
  return -1;
}

bool class_registration(const cmd_trkng_blk* ctb, const event_reg* reg) {
  return (ctb->ctb_flags & CTB_CLASS) || reg->rec.kind == 'P' || reg->rec.kind == 'D';
}

}  // namespace

namespace {

// The node that takes over what `node` served for the registration: another
// member of its managed peer domain (management domain; none when the domain
// has no other), or this node (peer domain). `te`, for a tracking block, its
// entry for that peer domain.
std::uint16_t alternate_of(cmd_trkng_blk* ctb, int domain, std::uint16_t node, ptb_entry** te) {
  *te = nullptr;
  if (domain == DOMAIN_PEER) return static_cast<std::uint16_t>(node_number_SR);
  if (get_mnpd_id_from_node(node) == kNoNode) return kNoNode;
  std::uint16_t alt = get_alt_node_in_mnpd(ctb->ctb_ptb, node, ctb->ctb_ptb ? te : nullptr);
  // The failed node itself (the only member) serves nothing now.
  return alt == node ? kNoNode : alt;
}

// A suspension (0x40015, 2610-427): each resource the node was sent is
// reported once and, with `mode`, followed to the node that takes it over; a
// class registration the same for the class.
int suspended(cmd_trkng_blk* ctb, event_reg* reg, int domain, std::uint16_t node, int mode,
              const std::vector<std::uint8_t>& ced, const char* name) {
  const std::uint16_t index = ctb->ctb_index;
  const std::uint32_t seq = ctb->ctb_seq;
  int sent = 0;
  if (class_registration(ctb, reg)) {
    ptb_entry* te = nullptr;
    std::uint16_t alt = kNoNode;
    bool served = false;
    if (domain == DOMAIN_MGMT) {
      alt = alternate_of(ctb, domain, node, &te);
      // The peer domain's entry names the node its registration went to.
      served = te && te->pref_node == node;
      if (served) {
        // It no longer covers the node: a move back there sends it again.
        te->pref_node = 0;
        remove_node_from_reg_nlm(&reg->nodes, node, 1);
        bool told = te->flags & 0x4;
        te->flags |= 0x4;
        if (!told) sent += evgen_err_event_notify(ctb, nullptr, kErrSuspended, 0, &ced, 0, name);
      }
      if (!served) alt = kNoNode;
    } else {
      served = (ctb->ctb_flags & CTB_SINGLE_NODE) && ctb->ctb_node == node;
      if (served) {
        ctb->ctb_node = 0;
        if (!(reg->class_state & 0x4)) sent += evgen_err_event_notify(ctb, nullptr, kErrSuspended, 0, &ced, 0, name);
        reg->class_state |= 0x4;
        alt = alternate_of(ctb, domain, node, &te);
      }
    }
    if (!mode || alt == kNoNode || !ctb_lookup(index, seq) || !reg_of(ctb)) return sent;
    if (te) {
      te->pref_node = alt;
      reg_route_again(ctb);
    } else if (redirect_hooks.redirect_command) {
      redirect_hooks.redirect_command(ctb, alt, nullptr, 0, 2);
    }
    return sent;
  }
  std::vector<kz_resource_handle_t> hit;
  if (event_rsrc_cb* e = reg->head) do {
      if (e->rh && e->node == node) hit.push_back(e->rh->handle);
      e = e->next;
    } while (e != reg->head);
  const dcfg_entry* entry = get_entry_from_number(&cluster_domain_info[domain], node);
  for (const kz_resource_handle_t& h : hit) {
    event_reg* r = reg_of(ctb);
    if (!r) return sent;
    auto it = r->index.find(h);
    if (it == r->index.end()) continue;
    event_rsrc_cb* e = it->second;
    int state = e->state & 0x7;
    if (!(state & 0x4)) {
      std::uint32_t flags = (state & 0x1) ? kPendingFirst : (state & 0x2) ? kPendingRefresh : 0;
      reg_set_refresh_state(ctb, &h, 0);
      sent += evgen_err_event_notify(ctb, &h, kErrSuspended, 0, &ced, flags, name);
      // Sending may have ended the registration (its client went).
      if (!ctb_lookup(index, seq) || !reg_of(ctb)) return sent;
    }
    e->node = 0;
    if (!mode) continue;
    ptb_entry* te = nullptr;
    std::uint16_t alt = alternate_of(ctb, domain, node, &te);
    // What lives on the node itself has nowhere else to go.
    if (alt == kNoNode || alt == node || (entry && handle_has_node_id(h) && handle_node_id(h) == entry->node_id))
      continue;
    if (!redirect_hooks.redirect_command) continue;
    redirect_hooks.redirect_command(ctb, alt, e->rh, 0, 2);
    if (domain == DOMAIN_PEER && e->rh->inst) inst_reset_redir_state(e->rh->inst);
  }
  return sent;
}

}  // namespace

int reg_node_error(cmd_trkng_blk* ctb, std::uint16_t node, std::uint32_t code, int mode) {
  TAVD_ASSERT(code == kErrNodeLeft || code == kErrClassNotInstalled || code == kErrSuspended, code, node,
              "reg_node_error: error code");
  event_reg* reg = ctb ? reg_of(ctb) : nullptr;
  int domain = ctb ? domain_of(ctb) : -1;
  if (!reg || domain < 0) return 0;
  const std::uint16_t index = ctb->ctb_index;
  const std::uint32_t seq = ctb->ctb_seq;
  const char* found = get_node_name_from_number(domain, node);
  const char* name = found && *found ? found : kUnknownNodeName;
  const char* l = kz_pmsg_locale_name_1(ctb->ctb_locale);
  int sent = 0;
  if (code == kErrSuspended) {
    std::vector<std::uint8_t> ced = mcp_make_ced(l && *l ? l : "C", kMsgSuspended, "");
    sent = suspended(ctb, reg, domain, node, mode, ced, name);
    tavd_trace(TRC_REG, 0, 17, "reg: block %u: node %u error 0x%x, %d events\n", index, node, code, sent);
    return sent;
  }
  int message = code == kErrNodeLeft ? kMsgNodeLeft : kMsgClassNotInstalled;
  std::vector<std::uint8_t> ced = mcp_make_ced(l && *l ? l : "C", message, "s", name);
  if (class_registration(ctb, reg)) {
    if (code == kErrClassNotInstalled || add_node_to_reg_nlm(&reg->nodes, node, 2))
      sent += evgen_err_event_notify(ctb, nullptr, code, 0, &ced, 0, name);
  } else {
    const dcfg_entry* entry = get_entry_from_number(&cluster_domain_info[domain], node);
    if (!entry) return 0;  // without its id the node's resources cannot be told apart
    std::vector<kz_resource_handle_t> hit;
    if (event_rsrc_cb* e = reg->head) do {
        if (e->rh && handle_has_node_id(e->rh->handle) && handle_node_id(e->rh->handle) == entry->node_id)
          hit.push_back(e->rh->handle);
        e = e->next;
      } while (e != reg->head);
    for (const kz_resource_handle_t& h : hit) {
      if (code == kErrClassNotInstalled) {
        sent += evgen_err_event_notify(ctb, &h, code, 0, &ced, 0, name);
        continue;
      }
      int state = reg_set_refresh_state(ctb, &h, 2);
      if (state < 0 || (state & 0x4)) continue;  // already reported for this loss
      std::uint32_t flags = (state & 0x1) ? kPendingFirst : (state & 0x2) ? kPendingRefresh : 0;
      reg_set_refresh_state(ctb, &h, 0);
      sent += evgen_err_event_notify(ctb, &h, code, 0, &ced, flags, name);
      // Sending may have ended the registration (its client went).
      if (!ctb_lookup(index, seq) || !reg_of(ctb)) break;
    }
  }
  (void)mode;  // a lost node's resources are followed by the redirect rules, not here
  tavd_trace(TRC_REG, 0, 17, "reg: block %u: node %u error 0x%x, %d events\n", index, node, code, sent);
  return sent;
}

int reg_node_rejoined(int domain, std::uint16_t node) {
  const idxctrl* t = idxctrl_cmd_trkng_blk;
  if (!t || domain != DOMAIN_PEER) return 0;
  const dcfg_entry* entry = get_entry_from_number(&cluster_domain_info[domain], node);
  int cleared = 0;
  for (std::uint32_t i = 0; i <= t->highest; ++i) {
    auto* c = static_cast<cmd_trkng_blk*>(get_ptr_for_index(t, static_cast<std::uint16_t>(i)));
    if (!c || c->eye != kEyeCtb || !(c->ctb_flags & CTB_REGISTERED) || !(c->ctb_flags & CTB_SCOPE_SR)) continue;
    // A globalized registration keeps its own marks while it moves between nodes.
    if (c->ctb_flags & CTB_GLOBALIZED) continue;
    event_reg* reg = reg_of(c);
    if (!reg) continue;
    if (class_registration(c, reg)) {
      if (check_node_in_reg_nlm(&reg->nodes, node, 2)) {
        remove_node_from_reg_nlm(&reg->nodes, node, 2);
        ++cleared;
      }
      continue;
    }
    if (!entry || !reg->head) continue;
    std::vector<kz_resource_handle_t> marked;
    event_rsrc_cb* e = reg->head;
    do {
      if (e->rh && (e->state & 0x4) && handle_has_node_id(e->rh->handle) && handle_node_id(e->rh->handle) == entry->node_id)
        marked.push_back(e->rh->handle);
      e = e->next;
    } while (e != reg->head);
    for (const kz_resource_handle_t& h : marked) reg_set_refresh_state(c, &h, 1);
    cleared += static_cast<int>(marked.size());
  }
  if (cleared) tavd_trace(TRC_REG, 0, 18, "reg: node %u back: %d error marks cleared\n", node, cleared);
  return cleared;
}
