/*
 * Builds and searches the adapter tables of a configuration refresh and edits the node and group
 * records it rewrites. load empties a table and fills it through insert, which keeps a vector of
 * entries and a node-to-index map in step for each offset; by_node goes through the map, at
 * through the vector. The record helpers search plain arrays from the front and close the gap on
 * removal. node_t_hash_queues_rebuild indexes all_nodes and myself as they stand at the call, so
 * it has to follow changes to them.
 */
#include "pulsard/refresh/refresh_tables.h"

#include <cstdio>
#include <cstring>

#include "hb_common/util/hash_table.h"

namespace {

constexpr int kNodeHashBuckets = 2253;  // prime() makes 2267 of it

// Cuts src to N - 1 characters and always terminates it, so a 16-byte type holds at most 15; null
// gives an empty string.
template <std::size_t N>
void copy_text(char (&dst)[N], const char* src) {
  std::snprintf(dst, N, "%s", src != nullptr ? src : "");
}

}  // namespace

void reset_adapter_config_t(refr_adapter& a) {
  a.flag = REFR_SAME;
  a.adapter_in_grp = ADDR_NOT_IN_GROUP;
  a.change_flag = a.slid_src_flag = a.slid_to_new_network = a.from_in_group = a.to_in_group = a.slid_to_new_adapter =
      false;
}

bool adapter_config_t_is_adapter_deleted(const refr_adapter& a) {
  return a.flag == REFR_DELETED || (a.flag == REFR_SLID && !a.slid_src_flag) || a.flag == REFR_REPLACED;
}

bool is_adapter_in_group(const refr_adapter& a) {
  return a.adapter_in_grp == DEFINED_IN_GROUP || a.adapter_in_grp == CONFIG_IN_GROUP;
}

bool no_adapter_info_entry(const refr_adapter* a) { return a == nullptr || a->flag == REFR_NOT_FOUND; }

bool has_no_interface_name(const refr_adapter& a) { return std::strcmp(a.type, kNoInterfaceName) == 0; }

void refr_adapter_table::init() {
  clear();
  initialized_ = true;
}

void refr_adapter_table::clear() {
  for (int o = 0; o < kRefreshOffsets; ++o) {
    adapters_[o].clear();
    by_node_[o].clear();
  }
  initialized_ = false;
}

refr_adapter* refr_adapter_table::insert(int offset, const refr_adapter& a) {
  if (!valid(offset)) return nullptr;
  // Looked up before the capacity check, so a node already present is still found when the offset
  // is full.
  if (refr_adapter* existing = by_node(offset, a.node_number)) return existing;
  if (static_cast<int>(adapters_[offset].size()) >= kRefreshAdaptersPerOffset) return nullptr;
  // Each entry has its own allocation, so growth of the vector moves only the pointers.
  adapters_[offset].push_back(std::make_unique<refr_adapter>(a));
  // This index stays right because entries leave an offset only all together, in clear.
  by_node_[offset][a.node_number] = static_cast<int>(adapters_[offset].size()) - 1;
  return adapters_[offset].back().get();
}

refr_adapter* refr_adapter_table::insert_or_assign(int offset, const refr_adapter& a) {
  refr_adapter* e = insert(offset, a);
  // Overwrites flags and slide offsets too; insert matched on node_number, so the map still leads
  // to the right entry.
  if (e != nullptr) *e = a;
  return e;
}

refr_adapter* refr_adapter_table::by_node(int offset, int node) {
  if (!valid(offset)) return nullptr;
  auto it = by_node_[offset].find(node);
  return it == by_node_[offset].end() ? nullptr : adapters_[offset][static_cast<std::size_t>(it->second)].get();
}

const refr_adapter* refr_adapter_table::by_node(int offset, int node) const {
  return const_cast<refr_adapter_table*>(this)->by_node(offset, node);
}

int refr_adapter_table::entries(int offset) const {
  return valid(offset) ? static_cast<int>(adapters_[offset].size()) : 0;
}

refr_adapter* refr_adapter_table::at(int offset, int i) {
  if (!valid(offset) || i < 0 || i >= entries(offset)) return nullptr;
  return adapters_[offset][static_cast<std::size_t>(i)].get();
}

const refr_adapter* refr_adapter_table::at(int offset, int i) const {
  return const_cast<refr_adapter_table*>(this)->at(offset, i);
}

unsigned refr_adapter_table::total_entries() const {
  unsigned n = 0;
  for (const auto& v : adapters_) n += static_cast<unsigned>(v.size());
  return n;
}

int refr_adapter_table::max_entries_in_one_offset() const {
  int m = 0;
  for (const auto& v : adapters_)
    if (static_cast<int>(v.size()) > m) m = static_cast<int>(v.size());
  return m;
}

void refr_adapter_table::copy_offset(const refr_adapter_table& src, int src_offset, int dst_offset) {
  for (int i = 0; i < src.entries(src_offset); ++i) insert_or_assign(dst_offset, *src.at(src_offset, i));
}

void refr_adapter_table::load(const adapter_info_array_t& list, int offsets) {
  init();
  for (int o = 0; o < offsets && o < kRefreshOffsets; ++o) {
    for (const adapter_config_t& c : list.on_offset(o)) {
      refr_adapter a;
      a.addr = c.addr;
      copy_text(a.type, c.type);
      copy_text(a.name, c.name);
      copy_text(a.devName, c.devName);
      a.node_number = c.node_number;
      reset_adapter_config_t(a);
      // insert leaves an existing entry alone, so when the list names a node twice on one offset
      // the first adapter stays.
      insert(o, a);
    }
  }
}

void fill_new_node_t(ccst_node& r, int number, std::uint32_t address, const char* type, const char* name,
                     const char* devName) {
  // Runs before the copies, so type, name and devName must not point into r: their text would
  // already be overwritten.
  r = ccst_node{};
  r.number = number;
  r.address = r.defined = address;
  copy_node_text(r.type, type != nullptr ? type : "", sizeof r.type);
  copy_node_text(r.name, name != nullptr ? name : "", sizeof r.name);
  if (devName != nullptr) copy_node_text(r.devName, devName, sizeof r.devName);
}

ccst_node* node_array_search(std::vector<ccst_node>& nodes, std::uint32_t defined) {
  for (ccst_node& n : nodes)
    if (n.defined == defined) return &n;
  return nullptr;
}

ccst_node* node_array_search_by_node(std::vector<ccst_node>& nodes, int node) {
  for (ccst_node& n : nodes)
    if (n.number == node) return &n;
  return nullptr;
}

bool node_array_search_and_remove(std::vector<ccst_node>& nodes, std::uint32_t defined) {
  for (auto it = nodes.begin(); it != nodes.end(); ++it) {
    if (it->defined == defined) {
      // Later records move down one place, so pointers to them from an earlier search no longer
      // hold.
      nodes.erase(it);
      return true;
    }
  }
  return false;
}

void fill_config_entry_from_adapter_config_t(const refr_adapter& a, int new_offset, config_entry& cfg) {
  std::memset(&cfg, 0, sizeof cfg);
  cfg.defined = cfg.address = a.addr;
  copy_node_text(cfg.type, a.type, sizeof cfg.type);
  // The cast reads a negative node number as its unsigned 16-bit value, -1 as 65535. Node 3 at
  // offset 5 gives 3 x 48 + 5 = 149.
  cfg.adapter = static_cast<Hb_Adapter_Number>(static_cast<std::uint16_t>(a.node_number)) * kNetworksPerNode +
                static_cast<Hb_Adapter_Number>(new_offset);
  cfg.network = static_cast<std::int16_t>(new_offset);
}

config_entry* config_array_find_defined(config_array& c, std::uint32_t defined) {
  const int n = config_array_count(c);
  for (int i = 0; i < n; ++i)
    if (c.node[i].defined == defined) return &c.node[i];
  return nullptr;
}

bool config_array_remove_defined(config_array& c, std::uint32_t defined) {
  const int n = config_array_count(c);
  for (int i = 0; i < n; ++i) {
    if (c.node[i].defined != defined) continue;
    for (int j = i; j + 1 < n; ++j) c.node[j] = c.node[j + 1];
    // last_node is an index, not a count: removing entry 1 of 0..3 moves 2 and 3 down and leaves
    // last_node 2; removing the only entry leaves -1.
    c.last_node = n - 2;
    return true;
  }
  return false;
}

void node_t_hash_queues_rebuild(server_state& s, const char* network_name) {
  for (H_table_str** t : {&s.adapterByAddr, &s.adapterByNode}) {
    if (*t != nullptr) Hash_free(*t);
    *t = Hash_init(network_name != nullptr ? network_name : "", prime(kNodeHashBuckets));
  }
  auto enter = [&](ccst_node* n) {
    if (n->address != UNKNOWN_IP_ADDR) Hash_insert(n->address, s.adapterByAddr, n);
    // A record with an unknown address but a known defined one is entered here alone; with both
    // unknown, only its node number finds it.
    if (n->defined != n->address && n->defined != UNKNOWN_IP_ADDR) Hash_insert(n->defined, s.adapterByAddr, n);
    // Through uint16_t a negative number does not sign-extend into the long key; lookups by node
    // need the same conversion.
    Hash_insert(static_cast<unsigned long>(static_cast<std::uint16_t>(n->number)), s.adapterByNode, n);
  };
  for (int i = 0; i <= s.all_nodes.last_node && s.all_nodes.node != nullptr; ++i) enter(&s.all_nodes.node[i]);
  if (s.myself.address != UNKNOWN_IP_ADDR) enter(&s.myself);
}
