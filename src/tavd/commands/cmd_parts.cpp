/*
 * Creates, reads and frees the extra data hung on a tracking block; handles are added to it
 * through the replaceable hook fmt_assign_handle.
 */
#include "tavd/commands/cmd_parts.h"

#include "tavd/alloc/ctb.h"
#include "tavd/alloc/xmit.h"
#include "tavd/commands/dispatch.h"
#include "tavd/nodes/node_maps.h"
#include "tavd/nodes/peer_domains.h"

cmd_parts* parts_of(cmd_trkng_blk* ctb) {
  if (!ctb->ctb_local_list) ctb->ctb_local_list = new cmd_parts;
  return static_cast<cmd_parts*>(ctb->ctb_local_list);
}

// Null until parts_of has run for the block; asking here never creates the parts.
const cmd_parts* parts_if(const cmd_trkng_blk* ctb) { return static_cast<const cmd_parts*>(ctb->ctb_local_list); }

namespace {
void record_handle(cmd_trkng_blk* ctb, const kz_resource_handle_t& h) { parts_of(ctb)->handles.push_back(h); }
}  // namespace

void (*fmt_assign_handle)(cmd_trkng_blk* ctb, const kz_resource_handle_t& handle) = record_handle;

const std::vector<kz_resource_handle_t>* ctb_handles(const cmd_trkng_blk* ctb) {
  const cmd_parts* p = parts_if(ctb);
  return p ? &p->handles : nullptr;
}

const kz_resource_handle_t* ctb_slot_handle(const cmd_trkng_blk* ctb, int slot) {
  const std::vector<kz_resource_handle_t>* hs = ctb_handles(ctb);
  // A slot number is an index into the handles only when there is one handle per slot: with 3
  // slots and 2 handles, every slot gives null.
  if (!hs || slot < 0 || hs->size() != ctb->ctb_nslots || static_cast<std::size_t>(slot) >= hs->size()) return nullptr;
  return &(*hs)[static_cast<std::size_t>(slot)];
}

void cmd_free_ctb_parts(cmd_trkng_blk* ctb) {
  delete static_cast<cmd_parts*>(ctb->ctb_local_list);
  ctb->ctb_local_list = nullptr;
  if (ctb->ctb_xcb) free_xcb(ctb->ctb_xcb);
  ctb->ctb_xcb = nullptr;
  delete ctb->ctb_nodes;
  ctb->ctb_nodes = nullptr;
  if (ctb->ctb_ptb) {
    // The back pointer is cleared first, so free_ptb does not meet a block that is being taken
    // apart.
    ctb->ctb_ptb->ctb = nullptr;
    free_ptb(ctb->ctb_ptb);
  }
  ctb->ctb_ptb = nullptr;
}
