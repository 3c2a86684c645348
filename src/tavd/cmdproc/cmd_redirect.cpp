// Targets of globalized classes that this node does not serve (their instance is
// redirected to another node): a local client's query or registration goes on to
// that node; a peer's is answered with that node, so that the asking daemon
// follows it; what cannot follow is answered that it is not available here.
#include "tavd/cmdproc/cmd_redirect.h"

#include "tavd/cdef/cdb.h"
#include "tavd/cdef/cdbi.h"
#include "tavd/cmdproc/cmd_util.h"
#include "tavd/cmdproc/cmdproc.h"
#include "tavd/conn/log_conn_cb.h"
#include "tavd/core/trace_points.h"
#include "tavd/events/events.h"
#include "tavd/log/log.h"
#include "tavd/nodes/domains.h"
#include "tavd/response/response.h"

namespace {

constexpr std::uint32_t kErrNotAvailable = 0x40014;
constexpr int kMsgNotAvailable = 156;

bool peer_session(const cmd_trkng_blk* ctb) { return ctb->ctb_session && ctb->ctb_session->lccb_fd < 0; }
bool follows(const cmd_trkng_blk* ctb) {
  const rsrc_class_ctrl* cls = cdbi_class(ctb->ctb_class);
  return cls && follows_manager(ctb, cls) && redirect_hooks.redirect_command;
}
// A peer's command of a globalized class, whatever its scope (a management
// server's too): the asking daemon is told the node that serves the target.
bool peer_follows(const cmd_trkng_blk* ctb) {
  const rsrc_class_ctrl* cls = cdbi_class(ctb->ctb_class);
  return cls && (cls->def.props & MC_RSRC_CLASS_MTYPE_GLOBALIZED) && peer_session(ctb);
}
std::uint64_t id_of_node(std::uint16_t node) {
  const dcfg_entry* e = get_entry_from_number(&cluster_domain_info[DOMAIN_PEER], node);
  return e ? e->node_id : 0;
}

}  // namespace

void cmdu_redirect_query_d_cmd(cmd_trkng_blk* ctb, std::uint16_t node, rsrc_handle_cb* rh, int slot, int hops) {
  bool final = count_answer(ctb, slot);
  bool klass = ctb->ctb_flags & CTB_CLASS;
  if (follows(ctb) && !peer_session(ctb) && hops >= 2) {
    // The answer counted off here is owed by the node now: the routing counts
    // it again when it sends the resource (or the class) there.
    redirect_hooks.redirect_command(ctb, node, klass ? nullptr : rh, slot, hops);
    return;
  }
  std::uint64_t id = id_of_node(node);
  if (peer_follows(ctb) && id && redirect_hooks.mark_redirected) {
    // An empty answer that names the node serving the target.
    std::uint8_t* r = build_query_answer(ctb, slot, rh->handle, 0, {}, {}, final, 0);
    if (r) redirect_hooks.mark_redirected(ctb, r, id);
    return;
  }
  std::string here = block_node_name(ctb);
  build_query_answer(ctb, slot, rh->handle, kErrNotAvailable, mcp_make_ced(block_locale(ctb), kMsgNotAvailable, "s", here.c_str()),
                     {}, final, 0);
}

void cmdu_redirect_reg_cmd(cmd_trkng_blk* ctb, std::uint16_t node, rsrc_handle_cb* rh) {
  bool klass = ctb->ctb_flags & CTB_CLASS;
  const kz_resource_handle_t* h = klass ? nullptr : &rh->handle;
  if (follows(ctb) && !peer_session(ctb)) {
    redirect_hooks.redirect_command(ctb, node, klass ? nullptr : rh, 0, 2);
    return;
  }
  std::uint64_t id = id_of_node(node);
  if (peer_follows(ctb) && id) {
    // The asking daemon learns which node serves it, and sends its registration there.
    std::vector<std::uint8_t> ced = mcp_make_ced(block_locale(ctb), kMsgSuspended, "");
    evgen_err_event_notify(ctb, h, kErrSuspended, kMsgSuspended, &ced, 0, nullptr, node);
    return;
  }
  std::string here = block_node_name(ctb);
  std::vector<std::uint8_t> ced = mcp_make_ced(block_locale(ctb), kMsgNotAvailable, "s", here.c_str());
  evgen_err_event_notify(ctb, h, kErrNotAvailable, kMsgNotAvailable, &ced, 0, here.c_str());
}

bool redirected_elsewhere(const rsrc_handle_cb* rh) { return rh && rh->inst && (rh->inst->flags & RI_REDIRECTED); }
