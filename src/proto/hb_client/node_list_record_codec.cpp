/*
 * Converts the node list to and from one 32-bit word per node, keeping each word's value as it is
 * instead of reducing it to 0 or 1.
 */
#include "proto/hb_client/node_list_record_codec.h"

void encode_node_list(const Hb_Node_List& l, ByteOrder order, std::uint8_t out[kNodeListRecordSize]) {
  for (int i = 0; i < HB_MAX_NODES; ++i) store_u32(out + 4 * i, static_cast<std::uint32_t>(l.node[i]), order);
}

bool decode_node_list(const std::uint8_t* bytes, std::size_t n, ByteOrder order, Hb_Node_List& l) {
  if (n < kNodeListRecordSize) return false;
  for (int i = 0; i < HB_MAX_NODES; ++i) l.node[i] = static_cast<std::int32_t>(load_u32(bytes + 4 * i, order));
  return true;
}
