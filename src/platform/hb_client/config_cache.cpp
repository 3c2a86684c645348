/*
 * Indexes one daemon configuration for look-ups by adapter number, address, node and network. load
 * rebuilds every index from scratch, and the accessors then only read them. Pointers they return
 * lead into the cache's own storage, so they must not be used after the next load or clear.
 */
#include "platform/hb_client/config_cache.h"

void ConfigCache::clear() {
  loaded_ = false;
  local_node_ = -1;
  adapters_.clear();
  by_number_.clear();
  by_address_.clear();
  adapters_per_node_.clear();
  nodes_.clear();
  networks_.clear();
  for (auto& l : network_adapters_) l.clear();
  for (auto& n : network_table_) n = Hb_Network{};
}

void ConfigCache::load(const Hb_Configuration& config) {
  // Without this, the per-network lists and node counts would add up over successive loads.
  clear();
  loaded_ = true;
  local_node_ = config.local_node_number == kUnknownNodeNumber ? -1 : config.local_node_number;
  adapters_ = config.adapters;
  for (std::size_t i = 0; i < adapters_.size(); ++i) {
    const Hb_Adapter& a = adapters_[i];
    if (!by_number_.emplace(a.Hb_adapter_num, i).second) continue;  // the first record of a number holds
    // Address 0 is left out of the index, so looking it up finds no adapter.
    if (a.Hb_ip_address != 0) by_address_.emplace(a.Hb_ip_address, a.Hb_adapter_num);
    // An adapter number combines node and network offset. With 48 networks, number 101 is node 2
    // (101 / 48) and network 5 (101 % 48).
    int node = static_cast<int>(a.Hb_adapter_num / HB_MAX_NETWORKS);
    ++adapters_per_node_[node];
    network_adapters_[a.Hb_adapter_num % HB_MAX_NETWORKS].push_back(a.Hb_adapter_num);
  }
  // The map iterates in key order, which gives nodes_ its ascending order.
  for (const auto& [node, count] : adapters_per_node_) nodes_.push_back(node);
  for (int o = 0; o < HB_MAX_NETWORKS; ++o) {
    network_table_[o] = config.networks[o];
    // Terminated here so that later readers can treat name and type as C strings.
    network_table_[o].Hb_network_name[sizeof network_table_[o].Hb_network_name - 1] = '\0';
    network_table_[o].Hb_network_type[sizeof network_table_[o].Hb_network_type - 1] = '\0';
    if (network_table_[o].Hb_network_name[0]) networks_.push_back(o);
  }
}

int ConfigCache::local_node_number() const { return local_node_; }

int ConfigCache::adapters_in_node(int node) const {
  auto it = adapters_per_node_.find(node);
  return it == adapters_per_node_.end() ? 0 : it->second;
}

// Null means an offset out of range; a network without adapters gives an empty list.
const std::vector<std::uint32_t>* ConfigCache::adapters_in_network(int network) const {
  if (network < 0 || network >= HB_MAX_NETWORKS) return nullptr;
  return &network_adapters_[network];
}

const Hb_Adapter* ConfigCache::adapter(std::uint32_t number) const {
  auto it = by_number_.find(number);
  return it == by_number_.end() ? nullptr : &adapters_[it->second];
}

std::uint32_t ConfigCache::adapter_number_by_address(std::uint32_t address) const {
  auto it = by_address_.find(address);
  return it == by_address_.end() ? 0xFFFFFFFF : it->second;
}

const Hb_Network* ConfigCache::network(int offset) const {
  if (offset < 0 || offset >= HB_MAX_NETWORKS) return nullptr;
  return &network_table_[offset];
}

bool ConfigCache::network_configured(int offset) const {
  const Hb_Network* n = network(offset);
  return n && n->Hb_network_name[0] != '\0';
}
