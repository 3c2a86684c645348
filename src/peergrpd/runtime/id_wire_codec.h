// Encoders and decoders of the identity records (layout in id_wire_format.h).
//
// Encoders write at out[0..size-1]; decoders read in[0..size-1]. The caller
// has checked that the buffer holds that many bytes. Pure functions, any thread.
#pragma once

#include <cstdint>

#include "peergrpd/runtime/byte_order.h"
#include "peergrpd/runtime/group_id.h"
#include "peergrpd/runtime/id_wire_format.h"
#include "peergrpd/runtime/node_id.h"
#include "peergrpd/runtime/sequence_num.h"

void encodeSequenceNum(SequenceNum s, std::uint8_t* out, ByteOrder order = kHostByteOrder);
SequenceNum decodeSequenceNum(const std::uint8_t* in, ByteOrder senderOrder);

void encodeNodeId(const NodeId& id, std::uint8_t* out, ByteOrder order = kHostByteOrder);
NodeId decodeNodeId(const std::uint8_t* in, ByteOrder senderOrder);

void encodeGroupId(const GroupId& id, std::uint8_t* out, ByteOrder order = kHostByteOrder);
GroupId decodeGroupId(const std::uint8_t* in, ByteOrder senderOrder);
