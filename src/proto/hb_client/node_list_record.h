// The node list of node notifications: 2049 Hb_Boolean words, 8196 bytes.
//   off    width  field     meaning                                 order
//   4 n    4      node[n]   non-zero when node n is concerned       message order
#pragma once

#include <cstddef>
#include <cstdint>

#include "proto/hb_client/client_kinds.h"

inline constexpr std::size_t kNodeListRecordSize = 4 * HB_MAX_NODES;  // 8196

struct Hb_Node_List {
  std::int32_t node[HB_MAX_NODES] = {};
};
