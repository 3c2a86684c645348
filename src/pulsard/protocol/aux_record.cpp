#include "pulsard/protocol/aux_record.h"

#include "hb_common/types/id_codec.h"

bool AuxRecordWalker::next(aux_record& rec) {
  if (malformed_ || pos_ >= n_) return false;
  if (n_ - pos_ < kAuxHeaderSize) {
    malformed_ = true;
    return false;
  }
  std::int32_t type = static_cast<std::int32_t>(load_u32(p_ + pos_, order_));
  std::int32_t len = static_cast<std::int32_t>(load_u32(p_ + pos_ + 4, order_));
  if (len < static_cast<std::int32_t>(kAuxHeaderSize) || static_cast<std::size_t>(len) > n_ - pos_) {
    malformed_ = true;
    return false;
  }
  rec.type = type;
  rec.len = len;
  rec.data = p_ + pos_ + kAuxHeaderSize;
  rec.data_len = static_cast<std::size_t>(len) - kAuxHeaderSize;
  pos_ += static_cast<std::size_t>(len);
  return true;
}

bool aux_grace_interval(const aux_record& rec, ByteOrder order, timeval& interval) {
  if (rec.type != GRACE_INTERVAL) return false;
  ByteReader r(rec.data, rec.data_len, order);
  return decode_timeval32(r, interval);
}

bool aux_nak_info(const aux_record& rec, ByteOrder order, std::uint32_t& info) {
  if (rec.type != PTC_NAK_INFO) return false;
  ByteReader r(rec.data, rec.data_len, order);
  return r.u32(info);
}

// The record's layout in general needs no data for this type, but the
// prepare-to-commit trailer, the one place it is sent, always carries the flag
// in its first data byte (len 12, see append_aux_prev_stable), and receivers
// check only a full 12-byte trailer. A record without that byte has no flag
// to give: reading it as "not in the previous group" would make a member
// refuse a join as asymmetric on a guess, so it is refused here instead.
bool aux_prev_stable_flag(const aux_record& rec, bool& in_prev_stable) {
  if (rec.type != PTC_IN_PREV_STABLE || rec.data_len < 1) return false;
  in_prev_stable = rec.data[0] != 0;
  return true;
}

bool append_aux_grace_interval(ByteWriter& w, const timeval& interval) {
  return w.i32(GRACE_INTERVAL) && w.i32(16) && encode_timeval32(w, interval);
}

bool append_aux_prev_stable(ByteWriter& w, bool in_prev_stable) {
  return w.i32(PTC_IN_PREV_STABLE) && w.i32(12) && w.u8(in_prev_stable ? 1 : 0) && w.zeros(3);
}

bool append_aux_nak_info(ByteWriter& w, std::uint32_t info) {
  return w.i32(PTC_NAK_INFO) && w.i32(12) && w.u32(info);
}
