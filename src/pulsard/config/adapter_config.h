// The adapters of one configuration, per network offset: one record per node.
//
// Filled by the machines-list reader and read by the refresh and start-up code. Per
// offset at most 1025 adapters, found by node number through a hash. Main thread only.
#pragma once

#include <cstdint>
#include <unordered_map>
#include <vector>

#include "pulsard/config/ts_tunables.h"

inline constexpr int kMaxAdaptersPerOffset = 1025;

struct adapter_config_t {
  std::uint32_t addr;  // IPv4 address, network order
  char type[16];       // interface name, "---" when the list gives none
  char name[256];      // host name
  char devName[22];    // device name of a non-IP adapter
  int flag;            // 1 when inserted
  short node_number;
};

class adapter_info_array_t {
 public:
  adapter_info_array_t() = default;

  // Empties every offset.
  void clear();
  // Creates and inserts an adapter (flag 1; texts cut to their fields). False when
  // the offset already holds 1025 adapters or the offset is out of range.
  bool insert(int offset, short node, std::uint32_t addr, const char* type, const char* name, const char* devName);
  // The node's adapter on the offset, or null.
  adapter_config_t* by_node(int offset, short node);
  const adapter_config_t* by_node(int offset, short node) const;
  // The offset's adapters in insertion order.
  const std::vector<adapter_config_t>& on_offset(int offset) const { return adapters_[offset]; }
  // The first adapter with the address on offsets 0..last_offset, or null.
  const adapter_config_t* by_address(std::uint32_t addr, int last_offset, int* found_offset = nullptr) const;

 private:
  std::vector<adapter_config_t> adapters_[kMaxNetworks];
  std::unordered_map<int, int> by_node_[kMaxNetworks];  // node -> index
};

// The same operations under the names the rest of the daemon calls them by.
adapter_config_t* get_adapter_config_t_by_node(adapter_info_array_t* a, int offset, short node);
bool fill_and_insert_adapter_config_t(adapter_info_array_t* a, int offset, short node, unsigned long addr,
                                      const char* type, const char* name, const char* devName);
