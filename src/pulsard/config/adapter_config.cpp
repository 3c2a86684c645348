#include "pulsard/config/adapter_config.h"

#include <cstdio>
#include <cstring>

void adapter_info_array_t::clear() {
  for (int o = 0; o < kMaxNetworks; ++o) {
    adapters_[o].clear();
    by_node_[o].clear();
  }
}

bool adapter_info_array_t::insert(int offset, short node, std::uint32_t addr, const char* type, const char* name,
                                  const char* devName) {
  if (offset < 0 || offset >= kMaxNetworks) return false;
  if (adapters_[offset].size() >= static_cast<std::size_t>(kMaxAdaptersPerOffset)) return false;
  adapter_config_t a{};
  a.addr = addr;
  std::snprintf(a.type, sizeof a.type, "%s", type ? type : "---");
  std::snprintf(a.name, sizeof a.name, "%s", name ? name : "");
  std::snprintf(a.devName, sizeof a.devName, "%s", devName ? devName : "");
  a.flag = 1;
  a.node_number = node;
  by_node_[offset][node] = static_cast<int>(adapters_[offset].size());
  adapters_[offset].push_back(a);
  return true;
}

adapter_config_t* adapter_info_array_t::by_node(int offset, short node) {
  if (offset < 0 || offset >= kMaxNetworks) return nullptr;
  auto it = by_node_[offset].find(node);
  return it == by_node_[offset].end() ? nullptr : &adapters_[offset][static_cast<std::size_t>(it->second)];
}

const adapter_config_t* adapter_info_array_t::by_node(int offset, short node) const {
  return const_cast<adapter_info_array_t*>(this)->by_node(offset, node);
}

const adapter_config_t* adapter_info_array_t::by_address(std::uint32_t addr, int last_offset, int* found) const {
  for (int o = 0; o <= last_offset && o < kMaxNetworks; ++o)
    for (const adapter_config_t& a : adapters_[o])
      if (a.addr == addr) {
        if (found) *found = o;
        return &a;
      }
  return nullptr;
}

adapter_config_t* get_adapter_config_t_by_node(adapter_info_array_t* a, int offset, short node) {
  return a ? a->by_node(offset, node) : nullptr;
}

bool fill_and_insert_adapter_config_t(adapter_info_array_t* a, int offset, short node, unsigned long addr,
                                      const char* type, const char* name, const char* devName) {
  return a && a->insert(offset, node, static_cast<std::uint32_t>(addr), type, name, devName);
}
