/*
 * Edits group configurations in memory and converts them between 48 offsets per node, the 16-bit
 * form and other networks-per-node counts. Loops are bounded by config_array_count, so an
 * out-of-range last_node cannot lead past the 64 entries. Where a numbering may have no slot for
 * an adapter, the entry conversion yields a sentinel number; the array conversion then drops that
 * entry and closes up the rest.
 */
#include "hb_common/types/config_array.h"

#include <cstring>

// Clamps both ways: a last_node of -5 gives 0 and one of 100 gives 64. The upper test precedes the
// addition, so the largest int does not overflow.
int config_array_count(const config_array& c) {
  if (c.last_node < 0) return 0;
  return c.last_node >= kMaxConfigEntries ? kMaxConfigEntries : c.last_node + 1;
}

int config_array_count(const config_array_16& c) {
  if (c.last_node < 0) return 0;
  return c.last_node >= kMaxConfigEntries ? kMaxConfigEntries : c.last_node + 1;
}

bool config_entry_is_in_config(const config_array& config, const config_entry& entry) {
  int n = config_array_count(config);
  for (int i = 0; i < n; ++i)
    if (config.node[i].address == entry.address && config.node[i].defined == entry.defined) return true;
  return false;
}

void copy_config_array(const config_array& source, config_array& destination) {
  // memcpy must not be given overlapping ranges, so a copy onto itself stops here.
  if (&source == &destination) return;
  int n = config_array_count(source);
  // Stores the clamped index, not the source's field: a last_node of 100 arrives as 63.
  // Destination entries beyond it keep their old contents.
  destination.last_node = n - 1;
  destination.max_networks = source.max_networks;
  std::memcpy(destination.node, source.node, sizeof(config_entry) * static_cast<std::size_t>(n));
}

void copy_config_array(const config_array* source, config_array* destination) {
  copy_config_array(*source, *destination);
}

config_entry* config_array_search(config_array& config, std::uint32_t defined) {
  int n = config_array_count(config);
  for (int i = 0; i < n; ++i)
    if (config.node[i].defined == defined) return &config.node[i];
  return nullptr;
}

bool config_array_search_and_remove(config_array& config, std::uint32_t defined) {
  config_entry* e = config_array_search(config, defined);
  if (e == nullptr) return false;
  int n = config_array_count(config);
  int i = static_cast<int>(e - config.node);
  // With 5 entries and a match at index 1, entries 2 to 4 move down and last_node becomes 3. A
  // match on the last entry moves zero bytes.
  std::memmove(&config.node[i], &config.node[i + 1], sizeof(config_entry) * static_cast<std::size_t>(n - i - 1));
  config.last_node = n - 2;
  return true;
}

// Splits the number and rebuilds it at 16 per node: 100 is node 2, offset 4, and becomes 36; 65
// has offset 17 and gets no number.
Hb_Adapter_Number_16 adapter_number_to_adapter_number_16(Hb_Adapter_Number n) {
  Hb_Adapter_Number offset = n % kNetworksPerNode, node = n / kNetworksPerNode;
  if (offset >= kNetworksPerNode16) return kNoAdapterNumber16;
  Hb_Adapter_Number r = node * kNetworksPerNode16 + offset;
  // Node 4095 with offset 15 would give 65535, the sentinel itself, so it is refused along with
  // the larger results the cast would truncate.
  return r >= kNoAdapterNumber16 ? kNoAdapterNumber16 : static_cast<Hb_Adapter_Number_16>(r);
}

// The reverse split: 36 is node 2 (36 >> 4), offset 4 (36 & 15), giving 2 x 48 + 4 = 100.
Hb_Adapter_Number adapter_number_16_to_adapter_number(Hb_Adapter_Number_16 n) {
  return static_cast<Hb_Adapter_Number>(n >> 4) * kNetworksPerNode + (n & 15u);
}

namespace {

// strnlen is bounded because an 8-character name may fill its field without a terminator. Capping
// n at dst_size - 1 over a zeroed buffer leaves the result NUL-terminated; dst_size must be at
// least 1.
void copy_type(char* dst, std::size_t dst_size, const char* src, std::size_t src_size) {
  std::size_t n = strnlen(src, src_size);
  if (n > dst_size - 1) n = dst_size - 1;
  std::memset(dst, 0, dst_size);
  std::memcpy(dst, src, n);
}

}  // namespace

void config_entry_to_config_entry_16(const config_entry& s, config_entry_16& d) {
  std::memset(&d, 0, sizeof d);
  std::memcpy(d.type, s.type, sizeof d.type);  // the first 8 characters, as they stand
  d.adapter = adapter_number_to_adapter_number_16(s.adapter);
  d.network = s.network;
  d.defined = s.defined;
  d.address = s.address;
}

void config_array_to_config_array_16(const config_array& source, config_array_16& destination) {
  int n = config_array_count(source), kept = 0;
  for (int i = 0; i < n; ++i) {
    config_entry_16 e;
    config_entry_to_config_entry_16(source.node[i], e);
    if (e.adapter != kNoAdapterNumber16) destination.node[kept++] = e;
  }
  destination.last_node = kept - 1;
}

void config_entry_16_to_config_entry(const config_entry_16& s, config_entry& d) {
  std::memset(&d, 0, sizeof d);
  copy_type(d.type, sizeof d.type, s.type, sizeof s.type);
  d.adapter = adapter_number_16_to_adapter_number(s.adapter);
  d.network = s.network;
  d.defined = s.defined;
  d.address = s.address;
}

void config_array_16_to_config_array(const config_array_16& source, config_array& destination) {
  int n = config_array_count(source);
  for (int i = 0; i < n; ++i) config_entry_16_to_config_entry(source.node[i], destination.node[i]);
  destination.last_node = n - 1;
}

Hb_Adapter_Number adapter_number_max_networks_convert(Hb_Adapter_Number n, int max_networks) {
  if (max_networks <= 0) return kNoAdapterNumber;
  Hb_Adapter_Number per = static_cast<Hb_Adapter_Number>(max_networks);
  Hb_Adapter_Number node = n / per, offset = n % per;
  if (offset >= kNetworksPerNode) return kNoAdapterNumber;
  // Widened first: with max_networks 1 the node can be close to 2^32, and 48 times that would wrap
  // in 32 bits. For 37 at 16 per node, node 2 and offset 5 give 101.
  unsigned long long r = static_cast<unsigned long long>(node) * kNetworksPerNode + offset;
  return r >= kNoAdapterNumber ? kNoAdapterNumber : static_cast<Hb_Adapter_Number>(r);
}

void config_entry_max_networks_convert(const config_entry& source, config_entry& destination, int max_networks) {
  destination = source;
  destination.adapter = adapter_number_max_networks_convert(source.adapter, max_networks);
}

bool config_array_max_networks_convert(config_array& ca) {
  if (ca.max_networks == kNetworksPerNode) return true;
  if (ca.max_networks <= 0) return false;
  // The result is built aside, as ca is still being read in the loop. If no entry survives,
  // last_node becomes -1 and the call still returns true.
  config_array out;
  std::memset(&out, 0, sizeof out);
  int n = config_array_count(ca), kept = 0;
  for (int i = 0; i < n; ++i) {
    config_entry e;
    config_entry_max_networks_convert(ca.node[i], e, ca.max_networks);
    if (e.adapter != kNoAdapterNumber) out.node[kept++] = e;
  }
  out.last_node = kept - 1;
  out.max_networks = kNetworksPerNode;
  copy_config_array(out, ca);
  return true;
}
