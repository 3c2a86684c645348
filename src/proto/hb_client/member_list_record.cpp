/*
 * Writes and reads a member list as a record of one fixed size, however many members it has.
 */
#include "proto/hb_client/member_list_record.h"

#include <cstring>

#include "hb_common/util/byte_cursor.h"

void encode_member_list(const GSid_array& a, ByteOrder order, std::uint8_t out[kMemberListRecordSize]) {
  // The used-prefix form stops after the last member, so the tail must be zeroed beforehand.
  std::memset(out, 0, kMemberListRecordSize);
  ByteWriter w(out, kMemberListRecordSize, order);
  encode_gsid_array(w, a, GSidArrayForm::kUsedPrefix);
}

bool decode_member_list(const std::uint8_t* bytes, std::size_t n, ByteOrder order, GSid_array& a) {
  if (n < kMemberListRecordSize) return false;
  ByteReader r(bytes, kMemberListRecordSize, order);
  return decode_gsid_array(r, a, GSidArrayForm::kFull);
}
