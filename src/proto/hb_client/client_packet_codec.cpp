/*
 * Converts the packet header to its 108 bytes and back through a byte cursor, and builds whole
 * records with the body right behind the header. Writer and reader walk the fields in the same
 * sequence, so a field moved or resized in one must change in the other too.
 */
#include "proto/hb_client/client_packet_codec.h"

#include <cstring>

#include "hb_common/types/id_codec.h"
#include "hb_common/util/byte_cursor.h"

void encode_client_packet_header(const client_packet_header& h, ByteOrder order,
                                 std::uint8_t out[kClientPacketHeaderSize]) {
  ByteWriter w(out, kClientPacketHeaderSize, order);
  w.i32(h.kind);
  encode_gsid(w, h.leader_id);
  encode_gsid(w, h.group_id);
  w.i32(h.group_status);
  w.bytes(h.subscription_name, kSubscriptionNameSize);
  w.i32(h.value);
  w.bytes(h.ffdc_id, kFfdcIdSize);
  // The fields so far take 103 bytes; this one puts the sequence number at offset 104.
  w.zeros(1);
  w.u32(h.notification_sequence_no);
}

std::vector<std::uint8_t> encode_client_packet(const client_packet_header& h, const void* body,
                                               std::size_t body_length, ByteOrder order) {
  std::vector<std::uint8_t> out(kClientPacketHeaderSize + body_length);
  encode_client_packet_header(h, order, out.data());
  // The guard lets body be null for length 0, which memcpy does not allow.
  if (body_length) std::memcpy(out.data() + kClientPacketHeaderSize, body, body_length);
  return out;
}

bool decode_client_packet_header(const std::uint8_t* bytes, std::size_t n, ByteOrder order,
                                 client_packet_header& h) {
  if (n < kClientPacketHeaderSize) return false;
  ByteReader r(bytes, kClientPacketHeaderSize, order);
  r.i32(h.kind);
  decode_gsid(r, h.leader_id);
  decode_gsid(r, h.group_id);
  r.i32(h.group_status);
  r.bytes(h.subscription_name, kSubscriptionNameSize);
  h.subscription_name[kSubscriptionNameSize - 1] = '\0';
  r.i32(h.value);
  r.bytes(h.ffdc_id, kFfdcIdSize);
  r.skip(1);
  r.u32(h.notification_sequence_no);
  return r.ok();
}
