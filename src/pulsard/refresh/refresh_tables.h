// The adapter tables with which a configuration refresh compares two machines lists,
// and the node-record helpers it rewrites the per-network state with.
//
// A refresh keeps three tables of one form: the list in force, the new list by its
// own network offsets, and the new list re-indexed by the offsets of the list in
// force. Each holds, per offset 0..47, at most 1025 adapters in insertion order, one
// per node, found by node number. During a refresh entries are never removed, only
// re-flagged (REFR_NOT_FOUND marks a discarded one), so a pointer to an entry stays
// valid until the table is cleared, and so does an index used to walk an offset
// while other tables grow. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

#include "pulsard/config/adapter_config.h"
#include "pulsard/membership/ccst_node.h"
#include "pulsard/membership/server_state.h"
#include "hb_common/types/config_array.h"

inline constexpr int kRefreshOffsets = kMaxOffsets;  // 48
inline constexpr int kRefreshAdaptersPerOffset = kMaxAdaptersPerOffset;  // 1025
inline constexpr const char* kNoInterfaceName = "---";

// How an adapter of one list compares with the other list.
enum adapter_config_t_flag : int {
  REFR_NOT_FOUND = 0,   // unused or discarded
  REFR_SAME = 1,        // same node, network and interface name (every freshly read entry)
  REFR_DELETED = 2,     // the node has no adapter on the network any more
  REFR_ADDED = 3,       // the node has a new adapter on the network
  REFR_MAYBE_SLID = 4,  // interface name changed; resolved before use
  REFR_SLID = 5,        // came from another network of the same base name
  REFR_REPLACED = 6,    // another adapter of the same kind took the old one's place
};

enum adapter_config_t_adapter_in_grp : int {
  ADDR_NOT_IN_GROUP = 0,
  DEFINED_IN_GROUP = 1,  // a group member under its defined address
  CONFIG_IN_GROUP = 2,   // a group member under another configured address
};

// One adapter of one list on one offset, with the comparison bookkeeping.
struct refr_adapter {
  std::uint32_t addr = 0;  // network order
  char type[16] = {};      // interface name, "---" when the list gives none
  char name[256] = {};
  char devName[22] = {};   // non-IP adapters; empty for IP
  adapter_config_t_flag flag = REFR_NOT_FOUND;
  bool change_flag = false;        // address changed
  short slid_from_offset = -1;     // source offset of a slid adapter
  short slid_to_offset = -1;       // target offset of an adapter that slid away
  adapter_config_t_adapter_in_grp adapter_in_grp = ADDR_NOT_IN_GROUP;
  bool slid_src_flag = false;        // this entry's adapter moved away
  bool slid_to_new_network = false;  // ... into an added network
  bool from_in_group = false;
  bool to_in_group = false;
  bool slid_to_new_adapter = false;  // moved onto an offset where the node had none
  short node_number = 0;
};

// flag REFR_SAME, no group, every Boolean cleared; offsets, address and names kept.
void reset_adapter_config_t(refr_adapter& a);
// REFR_DELETED, REFR_SLID without slid_src_flag, REFR_REPLACED.
bool adapter_config_t_is_adapter_deleted(const refr_adapter& a);
bool is_adapter_in_group(const refr_adapter& a);
// No record, or REFR_NOT_FOUND.
bool no_adapter_info_entry(const refr_adapter* a);
bool has_no_interface_name(const refr_adapter& a);

class refr_adapter_table {
 public:
  refr_adapter_table() = default;
  refr_adapter_table(const refr_adapter_table&) = delete;
  refr_adapter_table& operator=(const refr_adapter_table&) = delete;

  bool is_initialized() const { return initialized_; }
  // Empties every offset and marks the table initialised.
  void init();
  // Frees every entry and marks the table not initialised.
  void clear();

  // Appends a copy of a at offset under a's node; the existing entry of the node
  // when it has one (unchanged), or null when the offset is out of range or full.
  refr_adapter* insert(int offset, const refr_adapter& a);
  // The node's entry becomes a copy of a (created when missing); null as insert.
  refr_adapter* insert_or_assign(int offset, const refr_adapter& a);
  refr_adapter* by_node(int offset, int node);
  const refr_adapter* by_node(int offset, int node) const;
  // Entry i of the offset in insertion order (REFR_NOT_FOUND ones included).
  int entries(int offset) const;
  refr_adapter* at(int offset, int i);
  const refr_adapter* at(int offset, int i) const;
  unsigned total_entries() const;
  int max_entries_in_one_offset() const;
  // Every entry of src_offset of src, copied here at dst_offset (by node).
  void copy_offset(const refr_adapter_table& src, int src_offset, int dst_offset);
  // The reader's adapters of the first offsets, each as a REFR_SAME entry.
  void load(const adapter_info_array_t& list, int offsets);

 private:
  bool valid(int offset) const { return offset >= 0 && offset < kRefreshOffsets; }
  bool initialized_ = false;
  std::vector<std::unique_ptr<refr_adapter>> adapters_[kRefreshOffsets];
  std::unordered_map<int, int> by_node_[kRefreshOffsets];
};

// --- Node records of the per-network state ---

// The record's node, current and defined address, interface name, at most 17
// characters of the name and the device name (when given); the rest cleared.
void fill_new_node_t(ccst_node& record, int number, std::uint32_t address, const char* type, const char* name,
                     const char* devName);
// The first record with that defined address / node number, or null.
ccst_node* node_array_search(std::vector<ccst_node>& nodes, std::uint32_t defined);
ccst_node* node_array_search_by_node(std::vector<ccst_node>& nodes, int node);
// Removes the first record with that defined address; whether one was found.
bool node_array_search_and_remove(std::vector<ccst_node>& nodes, std::uint32_t defined);

// The group configuration entry for a list entry: both addresses the entry's, its
// interface name, the adapter number node x 48 + new_offset and that network.
void fill_config_entry_from_adapter_config_t(const refr_adapter& a, int new_offset, config_entry& cfg);
// The entry with that defined address, or null; removing closes the gap.
config_entry* config_array_find_defined(config_array& c, std::uint32_t defined);
bool config_array_remove_defined(config_array& c, std::uint32_t defined);

// Frees and re-creates the offset's two node hashes (named after the network, 2267
// buckets) and enters every record of all_nodes, then myself: by current address,
// by defined address when it differs, and by node number.
void node_t_hash_queues_rebuild(server_state& s, const char* network_name);
