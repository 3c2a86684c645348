/*
 * Converts frame headers between cohort_msg_hdr and bytes in the given order, and joins a header
 * to a body to make a whole frame. The small header is a 16-bit type and a 16-bit length; the full
 * one has two zero bytes after the type, then a 32-bit length.
 */
#include "proto/peer_grp/frame_header.h"

void encode_small_msg_hdr(const cohort_msg_hdr& h, pgwire::Order order, std::uint8_t out[kSmallMsgHdrSize]) {
  pgwire::store_u16(out, h.type, order);
  // The cast keeps the low 16 bits, so the caller must hold the body to 65535 bytes.
  pgwire::store_u16(out + 2, static_cast<std::uint16_t>(h.length), order);
}

void encode_msg_hdr(const cohort_msg_hdr& h, pgwire::Order order, std::uint8_t out[kMsgHdrSize]) {
  pgwire::store_u16(out, h.type, order);
  pgwire::store_u16(out + 2, 0, order);
  pgwire::store_u32(out + 4, h.length, order);
}

cohort_msg_hdr decode_small_msg_hdr(const std::uint8_t in[kSmallMsgHdrSize], pgwire::Order order) {
  return {pgwire::load_u16(in, order), pgwire::load_u16(in + 2, order)};
}

cohort_msg_hdr decode_msg_hdr(const std::uint8_t in[kMsgHdrSize], pgwire::Order order) {
  // Bytes 2 and 3 are passed over unchecked.
  return {pgwire::load_u16(in, order), pgwire::load_u32(in + 4, order)};
}

std::vector<std::uint8_t> frame_message(std::uint16_t type, const std::vector<std::uint8_t>& body, bool small,
                                        pgwire::Order order) {
  cohort_msg_hdr hdr{type, static_cast<std::uint32_t>(body.size())};
  std::vector<std::uint8_t> out(small ? kSmallMsgHdrSize : kMsgHdrSize);
  if (small) encode_small_msg_hdr(hdr, order, out.data());
  else encode_msg_hdr(hdr, order, out.data());
  out.insert(out.end(), body.begin(), body.end());
  return out;
}
