// Wire form of node sets (272 bytes, layout in node_bitmap.h).
#pragma once

#include <cstddef>

#include "pulsard/protocol/node_bitmap.h"
#include "hb_common/util/byte_cursor.h"

inline constexpr std::size_t kNodeBitmapWireSize = 272;

bool encode_node_bitmap(ByteWriter& w, const node_bitmap& b);
// Refuses (the reader marked failed) a first_set outside 0..2049, a last_set outside
// -1..2048 or a num_set outside 0..2049.
bool decode_node_bitmap(ByteReader& r, node_bitmap& b);
