/*
 * Empties a list of routing elements, finishing each block in the same pass. Kind 3 blocks go
 * through route_qdef and query_qdef, others get an error answer, and cancelled ones get none. Each
 * block must then be free to go, which the assertion checks.
 */
#include "tavd/qdef/local_routing.h"

#include <string>

#include "platform/kz_pmsg/kz_pmsg.h"
#include "tavd/acl/acl.h"
#include "tavd/alloc/ctb.h"
#include "tavd/alloc/pools.h"
#include "tavd/cdef/cdb.h"
#include "tavd/cdef/cdbi.h"
#include "tavd/commands/dispatch.h"
#include "tavd/core/trace_points.h"
#include "tavd/core/work_queues.h"
#include "tavd/log/log.h"
#include "tavd/qdef/qdef.h"
#include "tavd/response/response.h"

namespace {

const char* locale_of(const cmd_trkng_blk* ctb) {
  const char* l = kz_pmsg_locale_name_1(ctb->ctb_locale);
  return l && *l ? l : "C";
}

// The class's own manager comes first, then the first map entry whose id is in range and has a
// manager; otherwise the name is empty.
std::string manager_of(const cmd_trkng_blk* ctb) {
  const rsrc_class_ctrl* c = cdbi_class(ctb->ctb_class);
  if (!c) return "";
  if (c->rm) return c->rm->rm_name;
  for (const class_map_entry& m : c->maps)
    if (m.rm_id < rsrc_mgr_ctrl_ptrs.size() && rsrc_mgr_ctrl_ptrs[m.rm_id]) return rsrc_mgr_ctrl_ptrs[m.rm_id]->rm_name;
  return "";
}

// The ACL check comes first, so a denied client gets the denial and not the manager's name.
void answer_unrouted(cmd_trkng_blk* ctb) {
  if (acl_check(ctb, 0) != 0) {
    tavd_trace(TRC_ROUTG, 0, 0, "routg: block %u of class %u denied by the ACLs\n", ctb->ctb_index, ctb->ctb_class);
    answer_block_error(ctb, kErrAccessDenied, mcp_make_ced(locale_of(ctb), kMsgAccessDenied, ""));
    return;
  }
  std::string rm = manager_of(ctb);
  answer_block_error(ctb, kErrRmUnavailable, mcp_make_ced(locale_of(ctb), kMsgRmUnavailable, "s", rm.c_str()));
}

}  // namespace

void rtg_route_cmds_local(routing_elem* list) {
  while (list) {
    routing_elem* e = list;
    // The link and the block are read before the element returns to its pool.
    list = e->next;
    cmd_trkng_blk* ctb = e->ctb;
    free_element(POOL_GQE, e);
    --ctb->ctb_routing_pending;
    ctb->ctb_flags &= ~CTB_ON_ROUTING_QUEUE;
    if (!(ctb->ctb_flags & CTB_CANCELLED)) {
      if (ctb->ctb_kind == 3) {
        if (route_qdef(ctb)) query_qdef(ctb);
      } else {
        answer_unrouted(ctb);
      }
    }
    int freed = free_ctb_check(ctb, ctb->ctb_session ? ctb_session_list(ctb) : nullptr);
    TAVD_ASSERT(freed, ctb->ctb_index, ctb->ctb_flags, "a routed block is still referenced");
  }
}
