/*
 * Hands out 16-bit indexes for pointers and finds the pointers again. save_ptr_get_index creates
 * or grows the table as needed, remove_ptr_for_index clears a slot and drops the table with its
 * last entry, and get_ptr_for_index only reads. The sequence counter is kept apart from the tables
 * and so outlives them.
 */
#include "tavd/alloc/index_table.h"

#include "tavd/alloc/memory.h"
#include "tavd/log/log.h"

idxctrl* idxctrl_log_conn_cb = nullptr;
idxctrl* idxctrl_cmd_trkng_blk = nullptr;
idxctrl* idxctrl_send_msg_blk = nullptr;

namespace {

constexpr std::uint32_t kGrowth = 32;
constexpr std::uint32_t kMaxSlots = 65535;
std::uint32_t g_unique_seq = 0;

}  // namespace

std::uint32_t next_unique_seq() {
  // 0 is skipped on wrap-around, so it is never handed out.
  g_unique_seq = g_unique_seq == 0xFFFFFFFFu ? 1 : g_unique_seq + 1;
  return g_unique_seq;
}

std::uint16_t save_ptr_get_index(idxctrl** table, void* pointer) {
  idxctrl* t = *table;
  if (!t) {
    t = static_cast<idxctrl*>(tavd_malloc_clear(sizeof(idxctrl)));
    t->slots = static_cast<void**>(tavd_malloc_clear(kGrowth * sizeof(void*)));
    t->highest = kGrowth - 1;
    t->size = static_cast<std::uint32_t>(sizeof(idxctrl) + kGrowth * sizeof(void*));
    *table = t;
  }
  std::uint32_t count = t->highest + 1;
  if (t->used == count) {
    TAVD_ASSERT(count < kMaxSlots, count, kMaxSlots, "index table full");
    // The last step is shorter: 65504 slots grow to 65535, not 65536, so the highest index is
    // 65534.
    std::uint32_t grown = count + kGrowth > kMaxSlots ? kMaxSlots : count + kGrowth;
    t->slots = static_cast<void**>(tavd_realloc_clear(t->slots, grown * sizeof(void*), count * sizeof(void*)));
    // The old slots are all taken, so the search starts at the first new one.
    t->next = count;
    t->highest = grown - 1;
    t->size = static_cast<std::uint32_t>(sizeof(idxctrl) + grown * sizeof(void*));
    count = grown;
  }
  for (std::uint32_t k = 0; k < count; ++k) {
    std::uint32_t i = (t->next + k) % count;
    if (!t->slots[i]) {
      t->slots[i] = pointer;
      ++t->used;
      t->next = (i + 1) % 65536;
      if (t->next >= count) t->next = 0;
      return static_cast<std::uint16_t>(i);
    }
  }
  log_assert(TAVD_HERE, t->used, count, "no free index");
}

void remove_ptr_for_index(idxctrl** table, std::uint16_t index) {
  idxctrl* t = *table;
  if (!t || index > t->highest || !t->slots[index]) return;
  t->slots[index] = nullptr;
  // The caller's table pointer becomes null here, so a copy of it must not be kept across this
  // call.
  if (--t->used == 0) {
    tavd_free(t->slots);
    tavd_free(t);
    *table = nullptr;
  }
}

void* get_ptr_for_index(const idxctrl* t, std::uint16_t index) {
  if (!t || index > t->highest) return nullptr;
  return t->slots[index];
}
