// The client adapter table: one entry per adapter of the configuration, local and
// remote, as local clients see it (current address, interface name, adapter number
// node x 48 + offset, and the entry's own dense index), found by address and by
// adapter number. The clients' interests in an adapter follow its entry: the table
// tells the client monitor when entries exchange or hand over their interests.
//
// The protocol engine uses it through AdapterTable (moving service addresses); the
// services fill it from the configuration and change it for adapter administration
// and forced-down handling. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <unordered_map>
#include <vector>

#include "pulsard/membership/adapter_table.h"

inline constexpr std::uint32_t kMaxClientAdapters = 2049u * 48u;  // 98352
inline constexpr std::uint32_t kUnfilled = 0xFFFFFFFF;

struct mon_adapter_entry {
  std::uint32_t address = kUnfilled;  // current address, network order
  char type[16] = {};                 // the interface name for IP adapters
  std::uint32_t adapter_number = kUnfilled;
  std::uint32_t dense_index = kUnfilled;
};

class mon_adapters_class final : public AdapterTable {
 public:
  // The monitor's interest moves: swap(a, b) exchanges the interests of two entries,
  // move(from, to) hands those of from to to (from is left empty).
  using swap_fn = std::function<void(std::uint32_t, std::uint32_t)>;
  using move_fn = std::function<void(std::uint32_t, std::uint32_t)>;
  void set_interest_hooks(swap_fn swap, move_fn move);

  // size unfilled entries; more than 98352 is a fatal inconsistency.
  void init_mon_adapters(std::uint32_t size);
  void empty_mon_adapters();
  // Copies the other's entries in index order (interests are not copied).
  mon_adapters_class& operator=(const mon_adapters_class& from);

  // Entry i (below size_of_mon_adapters(); beyond it a fatal inconsistency).
  const mon_adapter_entry& operator[](std::uint32_t i) const;
  mon_adapter_entry retrieve_entry_by_index(std::uint32_t index) const;
  // The entry of an adapter number; false when there is none.
  bool retrieve_entry(mon_adapter_entry& out, std::uint32_t adapter_number) const;

  // Fills the next entry (more than the capacity is a fatal inconsistency).
  void fill_mon_adapter_entry_t(std::uint32_t adap_no, std::uint32_t address, const char* type);
  // Appends a copy of entry with adapter as its number (kUnfilled keeps entry's).
  void insert_entry_with_adap_no(const mon_adapter_entry& entry, std::uint32_t adapter);
  // Entry idx takes from's address and interests (and its type when
  // copy_interface_name); its number stays.
  void replace_entry(const mon_adapter_entry& from, std::uint32_t idx, bool copy_interface_name);
  void swap_address(std::uint32_t idx1, std::uint32_t idx2);
  // Exchanges two entries' addresses and interests, so that subscriptions follow the
  // addresses.
  void swap_adapters(std::uint32_t idx1, std::uint32_t idx2);

  std::uint32_t size_of_mon_adapters() const { return last_entry_; }
  std::uint32_t capacity() const { return adapters_; }

  // --- AdapterTable ---
  std::uint32_t index_by_address(std::uint32_t address) override;
  std::uint32_t index_by_adap_no(std::uint32_t adapter_number) override;
  bool entry(std::uint32_t index, adapter_table_entry& out) override;
  void modify_address(std::uint32_t index, std::uint32_t new_address) override;
  void swap_entries(std::uint32_t chg, std::uint32_t cur) override { swap_adapters(chg, cur); }
  void set_type(std::uint32_t index, const char* type) override;

  std::uint32_t find_by_address(std::uint32_t address) const;
  std::uint32_t find_by_adap_no(std::uint32_t adapter_number) const;
  // The first entry whose interface name is name (first 16 characters), kUnfilled none.
  std::uint32_t find_by_interface_name(const char* name) const;

 private:
  void unmap_address(std::uint32_t index);

  std::vector<mon_adapter_entry> entries_;
  std::uint32_t adapters_ = 0;    // capacity: wide enough for 98352 entries
  std::uint32_t last_entry_ = 0;  // entries filled
  std::unordered_map<std::uint32_t, std::uint32_t> hAddresses_;
  std::unordered_map<std::uint32_t, std::uint32_t> hNumbers_;
  swap_fn swap_interests_;
  move_fn move_interests_;
};
