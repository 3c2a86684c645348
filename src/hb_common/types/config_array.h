// Group configurations: which adapter, of which node and network, with which boot
// and current address, each member of a group is.
//
// config_entry (32 bytes on the wire, see config_array_codec.h):
//   0   char type[16]   adapter type name, NUL-terminated
//   16  u32  adapter    Hb_Adapter_Number (node x max_networks + offset)  message order
//   20  i16  network    network offset of the adapter                     message order
//   22  2 bytes padding
//   24  u32  defined    the adapter's defined (boot) address               network order
//   28  u32  address    its current address (differs while taken over)    network order
// config_array (2056 bytes in full): i32 last_node @0 (-1 empty), i32 max_networks @4
// (the sender's networks per node; 48 here), 64 config_entry from @8.
// Older form for peers of earlier protocol versions, config_entry_16 (20 bytes:
// char type[8] @0, u16 adapter @8 (node x 16 + offset), i16 network @10, defined @12,
// address @16) and config_array_16 (1284 bytes: last_node @0, 64 entries from @4).
// Main thread only.
#pragma once

#include <cstdint>

inline constexpr int kMaxConfigEntries = 64;
inline constexpr int kNetworksPerNode = 48;   // network offsets 0..47
inline constexpr int kNetworksPerNode16 = 16;  // the 16-bit form's offsets 0..15
inline constexpr std::uint16_t kNoAdapterNumber16 = 0xFFFF;
inline constexpr std::uint32_t kNoAdapterNumber = 0xFFFFFFFF;

using Hb_Adapter_Number = std::uint32_t;
using Hb_Adapter_Number_16 = std::uint16_t;

struct config_entry {
  char type[16];
  Hb_Adapter_Number adapter;
  std::int16_t network;
  std::uint16_t padding;
  std::uint32_t defined;
  std::uint32_t address;
};

struct config_array {
  std::int32_t last_node;
  std::int32_t max_networks;
  config_entry node[kMaxConfigEntries];
};

struct config_entry_16 {
  char type[8];
  Hb_Adapter_Number_16 adapter;
  std::int16_t network;
  std::uint32_t defined;
  std::uint32_t address;
};

struct config_array_16 {
  std::int32_t last_node;
  config_entry_16 node[kMaxConfigEntries];
};

// Entries in use, 0..64, whatever last_node holds.
int config_array_count(const config_array& c);
int config_array_count(const config_array_16& c);

// An entry with the same address and defined address is in the configuration.
bool config_entry_is_in_config(const config_array& config, const config_entry& entry);
// Copies the header and entries 0..last_node.
void copy_config_array(const config_array& source, config_array& destination);
void copy_config_array(const config_array* source, config_array* destination);
// The first entry whose defined address is defined, or null.
config_entry* config_array_search(config_array& config, std::uint32_t defined);
// Removes that entry, closing the gap; whether one was found.
bool config_array_search_and_remove(config_array& config, std::uint32_t defined);

// Adapter numbers: node x 48 + offset, and the 16-bit node x 16 + offset, which
// exists only for offsets 0..15 (else 0xFFFF).
Hb_Adapter_Number_16 adapter_number_to_adapter_number_16(Hb_Adapter_Number n);
Hb_Adapter_Number adapter_number_16_to_adapter_number(Hb_Adapter_Number_16 n);

void config_entry_to_config_entry_16(const config_entry& source, config_entry_16& destination);
// Keeps, in order, only the entries that have a 16-bit adapter number.
void config_array_to_config_array_16(const config_array& source, config_array_16& destination);
void config_entry_16_to_config_entry(const config_entry_16& source, config_entry& destination);
// Converts every entry; max_networks is not written.
void config_array_16_to_config_array(const config_array_16& source, config_array& destination);

// Renumbers an adapter number made with max_networks offsets per node into this
// daemon's 48: kNoAdapterNumber for an offset above 47, and also for a max_networks
// of 0 or below, which numbers nothing.
Hb_Adapter_Number adapter_number_max_networks_convert(Hb_Adapter_Number n, int max_networks);
void config_entry_max_networks_convert(const config_entry& source, config_entry& destination, int max_networks);
// Nothing to do when max_networks is 48; otherwise converts every entry, keeps those
// still numbered and sets max_networks to 48. false, leaving the array as it was, when
// max_networks is 0 or below: the sender's array is then to be dropped.
bool config_array_max_networks_convert(config_array& ca);
