/*
 * Builds, grows and frees transmit blocks and chains them into singly linked lists. A block owns
 * its slot array and the buffers allocated here, and is released by free_xcb, which checks the eye
 * word first. List append and whole-list release go through the `next` link inside the block, so a
 * block can be on only one list at a time.
 */
#include "tavd/alloc/xmit.h"

#include "tavd/alloc/memory.h"
#include "tavd/core/counters.h"
#include "tavd/log/log.h"

xmit_cb* alloc_xcb(xcb_list* list, int slots, std::initializer_list<std::uint32_t> sizes) {
  TAVD_ASSERT(slots >= 1, slots, 0, "alloc_xcb");
  auto* x = static_cast<xmit_cb*>(tavd_malloc_clear(sizeof(xmit_cb)));
  x->eye = kEyeXcb;
  x->capacity = static_cast<std::uint32_t>(slots);
  x->slots = static_cast<xcb_slot*>(tavd_malloc_clear(sizeof(xcb_slot) * x->capacity));
  std::uint32_t i = 0, prev = 0;
  bool repeat = false;
  // With 4 slots and sizes {1, 64, 0xFFFFFFFF}, slot 0 gets no buffer and slots 1 to 3 get 64
  // bytes each. A 0 ends the list and later sizes are ignored, so 1 is the way to skip a slot.
  for (std::uint32_t s : sizes) {
    if (s == 0) break;
    if (s == 0xFFFFFFFFu) {
      repeat = true;
      break;
    }
    if (i >= x->capacity) break;
    if (s > 1) {
      x->slots[i].size = s;
      x->slots[i].addr = static_cast<std::uint8_t*>(tavd_malloc_clear(s));
    }
    prev = s;
    ++i;
  }
  if (repeat) {
    std::uint32_t s = prev < 2 ? 512 : prev;
    for (; i < x->capacity; ++i) {
      x->slots[i].size = s;
      x->slots[i].addr = static_cast<std::uint8_t*>(tavd_malloc_clear(s));
    }
  }
  count(CNT_XCB_ALLOC);
  if (list) xcb_list_append(list, x);
  return x;
}

// The slot array may move, so an xcb_slot pointer taken before this call must not be used after
// it. Capacity 4 with more = 2 becomes 10.
void realloc_xcb(xmit_cb* x, std::uint32_t more) {
  std::uint32_t grown = x->capacity + more + 4;
  x->slots = static_cast<xcb_slot*>(
      tavd_realloc_clear(x->slots, sizeof(xcb_slot) * grown, sizeof(xcb_slot) * x->capacity));
  x->capacity = grown;
}

void free_xcb(xmit_cb* x) {
  if (!x) return;
  TAVD_ASSERT(x->eye == kEyeXcb, x->eye, 0, "free_xcb");
  switch (x->kind) {
    case 0: count(CNT_XCB_FREE_CMDLIST); break;
    case 1: count(CNT_XCB_FREE_MCMDLIST); break;
    case 4: count(CNT_XCB_FREE_CLNTCMD); break;
    case 5: count(CNT_XCB_FREE_CLNTRSP); break;
    case 6: count(CNT_XCB_FREE_FRMPEER); break;
    case 7: count(CNT_XCB_FREE_ALLPEER); break;
    case 8: count(CNT_XCB_FREE_TOPEER); break;
    case 9: count(CNT_XCB_FREE_PEERRSP); break;
    case 10: count(CNT_XCB_FREE_RMRSP); break;
    case 11: count(CNT_XCB_FREE_RMCMD); break;
    default: count(CNT_XCB_FREE_UNKNOWN); break;
  }
  count(CNT_XCB_FREE);
  // Walks the capacity, not `used`, which relies on unused slots being zero. A slot with size 0
  // keeps its addr unfreed: that memory belongs to someone else.
  for (std::uint32_t i = 0; i < x->capacity; ++i)
    if (x->slots[i].size && x->slots[i].addr) tavd_free(x->slots[i].addr);
  tavd_free(x->slots);
  x->eye = 0;
  tavd_free(x);
}

void xcb_list_append(xcb_list* list, xmit_cb* x) {
  x->next = nullptr;
  if (list->tail)
    list->tail->next = x;
  else
    list->head = x;
  list->tail = x;
}

void free_xcb_list(xcb_list* list) {
  xmit_cb* x = list->head;
  while (x) {
    // The link is read first because free_xcb releases the block that holds it.
    xmit_cb* n = x->next;
    free_xcb(x);
    x = n;
  }
  list->head = list->tail = nullptr;
}
