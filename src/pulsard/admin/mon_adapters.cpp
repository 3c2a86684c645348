/*
 * Keeps the entries in a vector filled from the front, with two hash maps that lead from address
 * and adapter number to the position. A position stays valid until the table is emptied or set up
 * again; later changes move addresses, names and interests between fixed positions. Whatever
 * changes an address must therefore release the old mapping before the new one is stored.
 * init_mon_adapters has to run before the first insertion, since inserting never enlarges the
 * table.
 */
#include "pulsard/admin/mon_adapters.h"

#include <cstring>

#include "hb_common/util/fatal.h"

// Either hook may be empty; the table then changes without moving interests. Emptying or assigning
// the table keeps the hooks.
void mon_adapters_class::set_interest_hooks(swap_fn swap, move_fn move) {
  swap_interests_ = std::move(swap);
  move_interests_ = std::move(move);
}

void mon_adapters_class::init_mon_adapters(std::uint32_t size) {
  PULSAR_ASSERT(size <= 2049 * 48);
  entries_.assign(size, mon_adapter_entry{});
  adapters_ = size;
  last_entry_ = 0;
  hAddresses_.clear();
  hNumbers_.clear();
  // Room for twice the entries, for example 193 for 96, so filling the table to its capacity does
  // not rehash the maps.
  hAddresses_.reserve(2 * size + 1);
  hNumbers_.reserve(2 * size + 1);
}

void mon_adapters_class::empty_mon_adapters() {
  entries_.clear();
  adapters_ = 0;
  last_entry_ = 0;
  hAddresses_.clear();
  hNumbers_.clear();
}

mon_adapters_class& mon_adapters_class::operator=(const mon_adapters_class& from) {
  // Needed because the target is emptied before the source is read; assigning a table to itself
  // would lose its entries.
  if (this == &from) return *this;
  empty_mon_adapters();
  init_mon_adapters(from.adapters_);
  for (std::uint32_t i = 0; i < from.last_entry_; ++i) insert_entry_with_adap_no(from.entries_[i], kUnfilled);
  return *this;
}

// The reference survives later insertions, as the vector already has its full size, but not a new
// init_mon_adapters or empty_mon_adapters.
const mon_adapter_entry& mon_adapters_class::operator[](std::uint32_t i) const {
  PULSAR_ASSERT(i < last_entry_);
  return entries_[i];
}

mon_adapter_entry mon_adapters_class::retrieve_entry_by_index(std::uint32_t index) const {
  PULSAR_ASSERT(index < last_entry_);
  return entries_[index];
}

bool mon_adapters_class::retrieve_entry(mon_adapter_entry& out, std::uint32_t adapter_number) const {
  std::uint32_t i = find_by_adap_no(adapter_number);
  if (i == kUnfilled) return false;
  out = entries_[i];
  return true;
}

// When an address or number occurs twice, both entries exist but the maps lead to the later one.
void mon_adapters_class::fill_mon_adapter_entry_t(std::uint32_t adap_no, std::uint32_t address, const char* type) {
  PULSAR_ASSERT(last_entry_ < adapters_);
  mon_adapter_entry& e = entries_[last_entry_];
  e.address = address;
  std::memset(e.type, 0, sizeof e.type);
  if (type) std::strncpy(e.type, type, sizeof e.type - 1);
  e.adapter_number = adap_no;
  e.dense_index = last_entry_;
  hAddresses_[address] = last_entry_;
  hNumbers_[adap_no] = last_entry_;
  ++last_entry_;
}

void mon_adapters_class::insert_entry_with_adap_no(const mon_adapter_entry& entry, std::uint32_t adapter) {
  PULSAR_ASSERT(last_entry_ < adapters_);
  mon_adapter_entry& e = entries_[last_entry_];
  e = entry;
  if (adapter != kUnfilled) e.adapter_number = adapter;
  // The copied entry brings the position it had in its source, so it must be overwritten with the
  // position here.
  e.dense_index = last_entry_;
  hAddresses_[e.address] = last_entry_;
  hNumbers_[e.adapter_number] = last_entry_;
  ++last_entry_;
}

// Removes the mapping only if it still belongs to this entry. If entry 0 has taken address B from
// entry 1, B already leads to 0; when entry 1 then changes, erasing B would make entry 0
// impossible to find by address.
void mon_adapters_class::unmap_address(std::uint32_t index) {
  auto it = hAddresses_.find(entries_[index].address);
  if (it != hAddresses_.end() && it->second == index) hAddresses_.erase(it);
}

// The source entry keeps its address, so two entries can share one for a while, and the lookup
// gives idx. Interests move only if from has a position in the table other than idx.
void mon_adapters_class::replace_entry(const mon_adapter_entry& from, std::uint32_t idx, bool copy_interface_name) {
  PULSAR_ASSERT(idx < last_entry_);
  unmap_address(idx);
  mon_adapter_entry& e = entries_[idx];
  e.address = from.address;
  if (copy_interface_name) std::memcpy(e.type, from.type, sizeof e.type);
  hAddresses_[e.address] = idx;
  if (move_interests_ && from.dense_index != kUnfilled && from.dense_index != idx) move_interests_(from.dense_index, idx);
}

// An index beyond the filled entries is ignored. Interests stay with the entry and thus follow it
// to the new address.
void mon_adapters_class::modify_address(std::uint32_t index, std::uint32_t new_addr) {
  if (index >= last_entry_) return;
  unmap_address(index);
  entries_[index].address = new_addr;
  hAddresses_[new_addr] = index;
}

void mon_adapters_class::swap_address(std::uint32_t a, std::uint32_t b) {
  PULSAR_ASSERT(a < last_entry_ && b < last_entry_);
  // Both mappings must go before the exchange, because unmap_address reads the address the entry
  // holds at that moment.
  unmap_address(a);
  unmap_address(b);
  std::swap(entries_[a].address, entries_[b].address);
  hAddresses_[entries_[a].address] = a;
  hAddresses_[entries_[b].address] = b;
}

// Interface names and adapter numbers stay where they are, so the number map needs no update.
void mon_adapters_class::swap_adapters(std::uint32_t a, std::uint32_t b) {
  if (a >= last_entry_ || b >= last_entry_ || a == b) return;
  swap_address(a, b);
  if (swap_interests_) swap_interests_(a, b);
  entries_[a].dense_index = a;
  entries_[b].dense_index = b;
}

std::uint32_t mon_adapters_class::find_by_address(std::uint32_t address) const {
  auto it = hAddresses_.find(address);
  return it == hAddresses_.end() ? kUnfilled : it->second;
}

std::uint32_t mon_adapters_class::find_by_adap_no(std::uint32_t adapter_number) const {
  auto it = hNumbers_.find(adapter_number);
  return it == hNumbers_.end() ? kUnfilled : it->second;
}

// Scans the whole table, remote adapters included, so the result can belong to another node that
// uses the same interface name.
std::uint32_t mon_adapters_class::find_by_interface_name(const char* name) const {
  for (std::uint32_t i = 0; i < last_entry_; ++i)
    if (std::strncmp(entries_[i].type, name, sizeof entries_[i].type) == 0) return i;
  return kUnfilled;
}

std::uint32_t mon_adapters_class::index_by_address(std::uint32_t address) { return find_by_address(address); }
std::uint32_t mon_adapters_class::index_by_adap_no(std::uint32_t n) { return find_by_adap_no(n); }

// On an index beyond the filled entries, out is left unchanged.
bool mon_adapters_class::entry(std::uint32_t index, adapter_table_entry& out) {
  if (index >= last_entry_) return false;
  const mon_adapter_entry& e = entries_[index];
  out.address = e.address;
  std::memcpy(out.type, e.type, sizeof out.type);
  out.adapter_number = e.adapter_number;
  return true;
}

void mon_adapters_class::set_type(std::uint32_t index, const char* type) {
  if (index >= last_entry_ || type == nullptr) return;
  // The field is zeroed and at most 15 characters are copied, so the name always ends with a zero;
  // a longer one is cut.
  std::memset(entries_[index].type, 0, sizeof entries_[index].type);
  std::strncpy(entries_[index].type, type, 15);
}
