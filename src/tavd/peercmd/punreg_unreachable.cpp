/*
 * Finishes a partial unregistration on this node: it finds the registration through the parent
 * index and sequence in the punreg block, copies the handles of the failed send block and passes
 * them to reg_proxy_punreg, whose result it returns.
 */
#include "tavd/peercmd/punreg_unreachable.h"

#include <vector>

#include "tavd/alloc/ctb.h"
#include "tavd/core/trace_points.h"
#include "tavd/events/events.h"
#include "tavd/log/log.h"
#include "tavd/nodes/domains.h"
#include "tavd/peer/send_block.h"
#include "tavd/rsrc/rsrc.h"

int punreg_for_unreachable_node(cmd_trkng_blk* punreg, const send_msg_blk* b) {
  const ctb_exec* x = exec_if(punreg);
  if (!x || punreg->ctb_kind != 10 || punreg->ctb_nslots < 1) return 0;
  // The sequence is checked along with the index, so a registration that has ended is not confused
  // with a later block.
  cmd_trkng_blk* reg = ctb_lookup(x->parent_index, x->parent_seq);
  if (!reg || !(reg->ctb_flags & CTB_REGISTERED)) return 0;
  std::vector<kz_resource_handle_t> handles;
  handles.reserve(b->handles.size());
  for (const tpeer::HandleRecord& h : b->handles) handles.push_back(h.handle);
  const char* name = get_node_name_from_number(b->domain, b->node);
  tavd_trace(TRC_PCI, 0, 34, "pci: partial unregistration of registration block %u for node %u finished here\n",
             reg->ctb_index, b->node);
  return reg_proxy_punreg(reg, handles, punreg->ctb_slots[0].slot_word, name ? name : kUnknownNodeName);
}
