// Encoding and decoding of the node list (layout in node_list_record.h). Pure
// functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "proto/hb_client/node_list_record.h"
#include "hb_common/util/byte_order.h"

void encode_node_list(const Hb_Node_List& l, ByteOrder order, std::uint8_t out[kNodeListRecordSize]);
// False for fewer than 8196 bytes; bytes beyond are ignored.
bool decode_node_list(const std::uint8_t* bytes, std::size_t n, ByteOrder order, Hb_Node_List& l);
