/*
 * Keeps a bounded member list in a fixed array. Lookups go through find, which returns the first
 * match, with a lambda deciding whether the address word alone or both words must agree. Removals
 * close the gap, so the remaining members keep their relative order.
 */
#include "hb_common/types/gsid_array.h"

#include <cstring>

int GSid_array_count(const GSid_array& a) {
  if (a.last_id < 0) return 0;
  return a.last_id >= kMaxGroupMembers ? kMaxGroupMembers : a.last_id + 1;
}

void clear_GSid_array(GSid_array& a) { a.last_id = -1; }

bool GSid_array_is_empty(const GSid_array& a) { return a.last_id == -1; }

bool add_id_to_GSid_array(GSid_array& a, const GSid_t& id) {
  int n = GSid_array_count(a);
  // The lists are also built from peers' packets: a list that would pass the array's
  // room is refused rather than written past its end.
  if (n >= kMaxGroupMembers) return false;
  a.id[n] = id;
  // n is the clamped count, so even a last_id below -1 becomes 0 after the first append.
  a.last_id = n;
  return true;
}

namespace {

template <typename Match>
int find(const GSid_array& a, Match m) {
  int n = GSid_array_count(a);
  for (int i = 0; i < n; ++i)
    if (m(a.id[i])) return i;
  return -1;
}

// i must be the index of a used entry, as find returns it; otherwise n - i - 1 could go negative
// and turn into a huge size. With 4 entries and i = 1, two entries move down and last_id becomes
// 2.
void remove_at(GSid_array& a, int i) {
  int n = GSid_array_count(a);
  std::memmove(&a.id[i], &a.id[i + 1], sizeof(GSid_t) * static_cast<std::size_t>(n - i - 1));
  a.last_id = n - 2;
}

}  // namespace

bool remove_id_from_GSid_array(GSid_array& a, const GSid_t& id) {
  int i = find(a, [&](const GSid_t& e) { return e == id; });
  if (i >= 0) remove_at(a, i);
  return i >= 0;
}

bool remove_node_from_GSid_array(GSid_array& a, const GSid_t& id) {
  int i = find(a, [&](const GSid_t& e) { return e.w[0] == id.w[0]; });
  if (i >= 0) remove_at(a, i);
  return i >= 0;
}

bool id_is_in_GSid_array(const GSid_array& a, const GSid_t& id) {
  return find(a, [&](const GSid_t& e) { return e == id; }) >= 0;
}

bool adapter_is_in_GSid_array(const GSid_array& a, const GSid_t& id) {
  return find(a, [&](const GSid_t& e) { return e.w[0] == id.w[0]; }) >= 0;
}

bool locate_adapter_in_GSid_array(const GSid_array& a, GSid_t& id) {
  int i = find(a, [&](const GSid_t& e) { return e.w[0] == id.w[0]; });
  // Brings in the list's instance word, so a caller who knows just the address gets the full
  // identifier. Without a match id is unchanged.
  if (i >= 0) id = a.id[i];
  return i >= 0;
}

bool replace_adapter_in_GSid_array(GSid_array& a, const GSid_t& find_id, GSid_t& replace_by_id) {
  int i = find(a, [&](const GSid_t& e) { return e.w[0] == find_id.w[0]; });
  if (i < 0) return false;
  a.id[i].w[0] = replace_by_id.w[0];
  // The entry now pairs the new address with its old instance word; copying that word back makes
  // the caller's identifier equal to the entry.
  replace_by_id.w[1] = a.id[i].w[1];
  return true;
}

bool replace_id_in_GSid_array(GSid_array& a, const GSid_t& find_id, const GSid_t& replace_by_id) {
  int i = find(a, [&](const GSid_t& e) { return e == find_id; });
  if (i >= 0) a.id[i] = replace_by_id;
  return i >= 0;
}

void copy_GSid_array(const GSid_array& source, GSid_array& destination) {
  // memcpy must not be given overlapping ranges, hence the exit for a self-copy.
  if (&source == &destination) return;
  int n = GSid_array_count(source);
  std::memcpy(destination.id, source.id, sizeof(GSid_t) * static_cast<std::size_t>(n));
  destination.last_id = n - 1;
}

void copy_GSid_array(const GSid_array* source, GSid_array* destination) { copy_GSid_array(*source, *destination); }
