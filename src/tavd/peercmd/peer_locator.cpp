/*
 * Builds the locator clause text for the sending node and for this one, then overwrites the first
 * with the second wherever it occurs in the block's buffers. rcv_command calls it once the buffers
 * are filled.
 */
#include "tavd/peercmd/peer_locator.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "tavd/alloc/ctb.h"
#include "tavd/alloc/xmit.h"
#include "tavd/cdef/cdb.h"
#include "tavd/cdef/cdbi.h"
#include "tavd/core/trace_points.h"
#include "tavd/env/env.h"
#include "tavd/log/log.h"

namespace {

// Id 0x2a gives "{0x000000000000002a}" after the operator: padding to 16 digits makes the clauses
// of any two ids equally long, which the in-place overwrite relies on.
std::string clause(const std::string& attr, std::uint64_t id) {
  char hex[20];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(id));
  return attr + " |< {0x" + hex + "}";
}

}  // namespace

int localize_locator_clauses(cmd_trkng_blk* ctb, std::uint64_t sender_id) {
  if (sender_id == node_ID || (ctb->ctb_kind != 4 && ctb->ctb_kind != 6)) return 0;
  const rsrc_class_ctrl* cls = cdbi_class(ctb->ctb_class);
  if (!cls || cls->nodeids_attr_id < 0 || static_cast<std::size_t>(cls->nodeids_attr_id) >= cls->def.pattrs.size())
    return 0;
  const std::string& attr = cls->def.pattrs[static_cast<std::size_t>(cls->nodeids_attr_id)].name;
  std::string from = clause(attr, sender_id), to = clause(attr, node_ID);
  xmit_cb* x = ctb->ctb_xcb;
  if (!x) return 0;
  int n = 0;
  // Same length: the records around the string keep their layout.
  for (std::uint32_t i = 0; i < x->used; ++i) {
    xcb_slot& s = x->slots[i];
    if (!s.addr || s.length < from.size()) continue;
    std::uint8_t* end = s.addr + s.length;
    // Compares raw bytes, so a clause spaced differently or with upper-case digits stays as it
    // was; the search resumes just past each rewritten clause.
    for (std::uint8_t* p = s.addr; (p = std::search(p, end, from.begin(), from.end())) != end; p += from.size()) {
      std::memcpy(p, to.data(), to.size());
      ++n;
    }
  }
  if (n)
    tavd_trace(TRC_RCV, 1, 46, "rcv: block %u: %d locator clauses of the sending node made this node's\n",
               ctb->ctb_index, n);
  return n;
}
