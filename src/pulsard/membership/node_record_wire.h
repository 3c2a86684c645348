// Wire forms of an adapter's node record, carried at the end of GROUP_PROCLAIM.
//
// Full form (304 bytes, used while interoperability is on):
//   0    i32       number      node number                         message order
//   4    char[16]  type        zero-padded, byte 19 always 0
//   20   char[256] name        zero-padded, at most 17 bytes used
//   276  u32       defined     boot address                        network order
//   280  u32       address     current address                     network order
//   284  char[15]  devName     zero-padded, byte 298 always 0
//   299  1 byte    zero
//   300  u32       objectPointer  meaningless to the receiver; this daemon sends 0
// Old form (112 bytes, interoperability off): number @0, type @4 (16), name @20 (64),
// defined @84, address @88, devName @92 (15, byte 106 always 0), zero @107,
// objectPointer @108.
// Texts are cut as the node record keeps them: type 15 characters, name 17,
// devName 14, each terminated.
#pragma once

#include <cstddef>

inline constexpr std::size_t kExternalNodeSize = 304;
inline constexpr std::size_t kOldExternalNodeSize = 112;

enum class NodeRecordForm { kFull, kOld };

constexpr std::size_t node_record_size(NodeRecordForm f) {
  return f == NodeRecordForm::kFull ? kExternalNodeSize : kOldExternalNodeSize;
}
