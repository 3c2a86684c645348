// GROUP_CONNECTIVITY body (group_connections): a group leader's view of which nodes
// are in which group, per network offset.
//
// Header, 28 bytes, integers in the sender's order:
//   0   u32  serial_number  the leader's group_connectivity_sn when sending
//   4   i32  msg_len        bytes of the body in use, from offset 0
//   8   i32  group_count    records that follow, 0..520
//   12  8    group_leader   the sending leader's adapter id (identifier rule)
//   20  8    group_id       the leader's group id (identifier rule)
//   28  ...  group_count records one after the other
// A record (group_nodes), unpacked 272 bytes:
//   0   8    group_id       the group (or the disabled id: nodes whose adapter on the
//                           offset is disabled or alone)
//   8   u8   adapter_index  the network offset
//   9   u8   len            packed: the record's bytes (a multiple of 4); unpacked: 16
//   10  u8   packed         0 unpacked, 1 packed (receivers refuse values above 4)
//   11  u8   entries        non-zero bytes of the node bitmap
//   12  257  nodes          the node bitmap (node n: bit 0x80 >> n % 8 of byte n / 8)
//   269 3    padding
// Packed (len bytes): 12 header bytes as above, then the entries non-zero bitmap
// bytes in ascending byte order, then their byte indices (one byte each, same order),
// then up to 3 bytes of no meaning. A record is packed when 1..118 bitmap bytes are
// non-zero and node 2048 (byte 256, whose index does not fit a byte) is not set. The
// one-byte fields and the node bytes need no conversion between byte orders.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hb_common/types/adapter_id.h"
#include "pulsard/protocol/node_bitmap.h"

inline constexpr std::size_t kGroupConnectionsHeaderSize = 28;
inline constexpr std::size_t kGroupNodesHeaderSize = 12;
inline constexpr std::size_t kGroupNodesUnpackedSize = 272;
inline constexpr int MAX_GROUPS_ACCESSIBLE = 520;
inline constexpr int MAX_GCM_NODE_ENTRIES = 257;
inline constexpr int MAX_GCM_NODE_ENTRIES_PACKED = 118;
inline constexpr std::size_t kGroupConnectionsMaxSize =
    kGroupConnectionsHeaderSize + kGroupNodesUnpackedSize * MAX_GROUPS_ACCESSIBLE;  // 141468

struct group_connections_header {
  std::uint32_t serial_number;
  std::int32_t msg_len;
  std::int32_t group_count;
  GSid_t group_leader;
  GSgid_t group_id;
};

// One record; in memory the node set is always the whole bitmap.
struct group_nodes {
  GSgid_t group_id;
  std::uint8_t adapter_index;
  std::uint8_t len;
  std::uint8_t packed;
  std::uint8_t entries;
  std::uint8_t nodes[kNodeBitmapBytes];
};
