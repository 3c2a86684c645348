/*
 * Builds and tears down command tracking blocks and keeps the circular list that ties them to a
 * session. alloc_ctb gives a block its own copies, an index and a sequence number, but linking it
 * is left to ctb_list_append. free_ctb_check refuses while anything is outstanding, then undoes it
 * all in one pass.
 */
#include "tavd/alloc/ctb.h"

#include <cstring>

#include "tavd/alloc/index_table.h"
#include "tavd/alloc/memory.h"
#include "tavd/core/counters.h"
#include "tavd/log/log.h"

std::int32_t ctb_default_hops = 0;
void (*ctb_free_parts)(cmd_trkng_blk* ctb) = nullptr;

// The head's prev is the tail, so no walk is needed: with A and B listed, C goes between B and A,
// and the head stays A. The block must not be on a list already, since its links are overwritten.
void ctb_list_append(ctb_list* list, cmd_trkng_blk* c) {
  if (!list->head) {
    c->next = c->prev = c;
    list->head = c;
    return;
  }
  cmd_trkng_blk* last = list->head->prev;
  c->next = list->head;
  c->prev = last;
  last->next = c;
  list->head->prev = c;
}

void ctb_list_remove(ctb_list* list, cmd_trkng_blk* c) {
  // Null links mark a block that is on no list; clearing them below makes a second removal do
  // nothing.
  if (!c->next) return;
  if (c->next == c) {
    list->head = nullptr;
  } else {
    c->prev->next = c->next;
    c->next->prev = c->prev;
    if (list->head == c) list->head = c->next;
  }
  c->next = c->prev = nullptr;
}

cmd_trkng_blk* alloc_ctb(int commands, const std::uint8_t* locale_info, std::uint32_t locale_len,
                         const std::uint8_t* identity, std::uint32_t identity_len, std::uint32_t scope_bits) {
  // ctb_nslots has 16 bits, hence the upper limit.
  TAVD_ASSERT(commands >= 1 && commands <= 0xFFFF, commands, 0, "alloc_ctb");
  auto* c = static_cast<cmd_trkng_blk*>(tavd_malloc_clear(sizeof(cmd_trkng_blk)));
  c->eye = kEyeCtb;
  count(CNT_CTB_CREATED);
  c->ctb_slots = static_cast<ctb_slot*>(tavd_malloc_clear(sizeof(ctb_slot) * static_cast<std::size_t>(commands)));
  if (locale_info && locale_len) {
    c->ctb_locale_info = static_cast<std::uint8_t*>(tavd_malloc(locale_len));
    std::memcpy(c->ctb_locale_info, locale_info, locale_len);
    c->ctb_locale_info_len = locale_len;
    if (kz_pmsg_get_locale_1(locale_info, locale_len, &c->ctb_locale) != 0)
      log_assert(TAVD_HERE, static_cast<long>(locale_len), 0, "kz_pmsg_get_locale_1");
  }
  if (identity && identity_len) {
    c->ctb_identity = static_cast<std::uint8_t*>(tavd_malloc(identity_len));
    std::memcpy(c->ctb_identity, identity, identity_len);
    c->ctb_identity_len = identity_len;
  }
  c->ctb_flags = scope_bits & CTB_SCOPE_MASK;
  c->ctb_nslots = static_cast<std::uint16_t>(commands);
  c->ctb_index = save_ptr_get_index(&idxctrl_cmd_trkng_blk, c);
  c->ctb_seq = next_unique_seq();
  c->ctb_hops = ctb_default_hops;
  // The block starts zeroed, and 0 would not read as "no peer origin".
  c->ctb_origin = -1;
  return c;
}

int free_ctb_check(cmd_trkng_blk* c, ctb_list* session_list) {
  TAVD_ASSERT(c && c->eye == kEyeCtb, c ? c->eye : 0, 0, "free_ctb_check");
  // Beside the routing elements, peer messages and work bits, the answers
  // still counted for the block keep it: the rest of a manager's or a peer's
  // answers are built from it, and freed under them the client's remaining
  // answers would be lost (whoever gives up on them sets the count to 0).
  if (c->ctb_routing_pending || c->ctb_peer_outstanding || c->ctb_rsp_pending > 0 ||
      (c->ctb_flags & (CTB_WORK_8 | CTB_WORK_12 | CTB_WORK_17)))
    return 0;
  if (c->ctb_session && session_list) ctb_list_remove(session_list, c);
  // The index goes first, so a lookup by index finds nothing while the block's parts are being
  // freed.
  remove_ptr_for_index(&idxctrl_cmd_trkng_blk, c->ctb_index);
  if (ctb_free_parts) ctb_free_parts(c);
  tavd_free(c->ctb_locale_info);
  tavd_free(c->ctb_identity);
  tavd_free(c->ctb_slots);
  c->eye = 0;
  tavd_free(c);
  count(CNT_CTB_FREED);
  return 1;
}
