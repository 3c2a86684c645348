// Where a resource handle carries a node or a peer domain (decided here for every part
// of the daemon): a handle whose header has bit 14 (0x4000) carries a node id in its
// first two id words, id1 the low and id2 the high half; a handle whose id3 has its top
// bit set names a peer domain by the low word of its internal cluster id in id1.
#pragma once

#include <cstdint>

#include "platform/kz_cu/kz_types.h"

inline bool handle_has_node_id(const kz_resource_handle_t& h) { return (h.header & 0x4000) != 0; }
inline std::uint64_t handle_node_id(const kz_resource_handle_t& h) {
  return static_cast<std::uint64_t>(h.id2) << 32 | h.id1;
}
inline void set_handle_node_id(kz_resource_handle_t* h, std::uint64_t id) {
  h->header = static_cast<std::uint16_t>(h->header | 0x4000);
  h->id1 = static_cast<std::uint32_t>(id);
  h->id2 = static_cast<std::uint32_t>(id >> 32);
}
inline bool handle_names_peer_domain(const kz_resource_handle_t& h) { return !handle_has_node_id(h) && (h.id3 & 0x80000000u); }
inline std::uint16_t handle_class_id(const kz_resource_handle_t& h) { return static_cast<std::uint16_t>(h.header & 0x1FFF); }
