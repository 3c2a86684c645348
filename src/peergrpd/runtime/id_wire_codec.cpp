#include "peergrpd/runtime/id_wire_codec.h"

void encodeSequenceNum(SequenceNum s, std::uint8_t* out, ByteOrder order) {
  put_u16(out, s.GetValue(), order);
}

SequenceNum decodeSequenceNum(const std::uint8_t* in, ByteOrder senderOrder) {
  return SequenceNum(get_u16(in, senderOrder));
}

void encodeNodeId(const NodeId& id, std::uint8_t* out, ByteOrder order) {
  put_u16(out, id.nodeNum, order);
  put_u16(out + 2, id.nodeIncarnation.GetValue(), order);
}

NodeId decodeNodeId(const std::uint8_t* in, ByteOrder senderOrder) {
  return NodeId(get_u16(in, senderOrder), SequenceNum(get_u16(in + 2, senderOrder)));
}

void encodeGroupId(const GroupId& id, std::uint8_t* out, ByteOrder order) {
  put_u16(out, id.groupNum, order);
  put_u16(out + 2, id.groupIncarnation.GetValue(), order);
}

GroupId decodeGroupId(const std::uint8_t* in, ByteOrder senderOrder) {
  return GroupId(get_u16(in, senderOrder), SequenceNum(get_u16(in + 2, senderOrder)));
}
