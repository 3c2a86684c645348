// The library's copy of the daemon's configuration and the walks over it.
//
// Built from one Hb_Configuration (the reply to HB_GET_CONFIG_INFO or a configuration
// update); look-ups by adapter number, by address, by node and by network. One
// instance, under the library's lock.
#pragma once

#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

#include "proto/hb_client/configuration_record.h"

class ConfigCache {
 public:
  void load(const Hb_Configuration& config);
  bool loaded() const { return loaded_; }
  void clear();

  // -1 while the daemon does not know it.
  int local_node_number() const;

  // Configured nodes in ascending order; networks in offset order.
  const std::vector<int>& nodes() const { return nodes_; }
  const std::vector<int>& networks() const { return networks_; }
  std::size_t adapter_count() const { return adapters_.size(); }
  int adapters_in_node(int node) const;
  // Adapter numbers of a network's adapters, in the daemon's order.
  const std::vector<std::uint32_t>* adapters_in_network(int network) const;

  const Hb_Adapter* adapter(std::uint32_t number) const;
  // The number of the adapter with this address, or 0xFFFFFFFF.
  std::uint32_t adapter_number_by_address(std::uint32_t address) const;
  // A network's name and type, or null for an offset outside 0..47.
  const Hb_Network* network(int offset) const;
  bool network_configured(int offset) const;

 private:
  bool loaded_ = false;
  int local_node_ = -1;
  std::vector<Hb_Adapter> adapters_;
  std::unordered_map<std::uint32_t, std::size_t> by_number_;
  std::unordered_map<std::uint32_t, std::uint32_t> by_address_;
  std::map<int, int> adapters_per_node_;
  std::vector<int> nodes_;
  std::vector<int> networks_;
  std::vector<std::uint32_t> network_adapters_[HB_MAX_NETWORKS];
  Hb_Network network_table_[HB_MAX_NETWORKS];
};
