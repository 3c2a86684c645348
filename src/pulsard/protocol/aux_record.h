// Auxiliary records: the typed run that follows the member list in COMMIT,
// COMMIT_BROADCAST and COMMIT_FRAGMENT bodies and forms the body of GRACE_REQUEST.
//
// One record on the wire:
//   0  i32  type   AuxMsgType                                    message order
//   4  i32  len    the whole record's bytes, header included;    message order
//                  the next record starts len bytes further
//   8  ...  data   GRACE_INTERVAL: a wire timeval (len 16); PTC_IN_PREV_STABLE
//                  (len 12): u8 flag at byte 8 (0 or 1), bytes 9..11 not
//                  significant; PTC_NAK_INFO (len 12): one u32
// A run is walked by its lengths: a record shorter than its header or reaching past
// the received body ends the walk and marks the run malformed.
#pragma once

#include <sys/time.h>

#include <cstddef>
#include <cstdint>

#include "hb_common/util/byte_cursor.h"

enum AuxMsgType : std::int32_t {
  GRACE_INTERVAL = 1,
  PTC_IN_PREV_STABLE = 2,
  PTC_NAK_INFO = 3,
};

inline constexpr std::size_t kAuxHeaderSize = 8;

// One record of a received run; data points into the caller's buffer.
struct aux_record {
  std::int32_t type;
  std::int32_t len;
  const std::uint8_t* data;
  std::size_t data_len;  // len - 8
};

class AuxRecordWalker {
 public:
  // Walks the n bytes at first, written in order; the bytes must outlive the walker.
  AuxRecordWalker(const void* first, std::size_t n, ByteOrder order)
      : p_(static_cast<const std::uint8_t*>(first)), n_(n), order_(order) {}

  // The next record: true and rec filled, or false at the end of the run or when it
  // is malformed (see malformed()).
  bool next(aux_record& rec);
  bool malformed() const { return malformed_; }
  ByteOrder order() const { return order_; }

 private:
  const std::uint8_t* p_;
  std::size_t n_;
  std::size_t pos_ = 0;
  ByteOrder order_;
  bool malformed_ = false;
};

// The data of a GRACE_INTERVAL record (false when it is too short or not a timeval),
// of a PTC_NAK_INFO record and of a PTC_IN_PREV_STABLE record (its flag byte).
bool aux_grace_interval(const aux_record& rec, ByteOrder order, timeval& interval);
bool aux_nak_info(const aux_record& rec, ByteOrder order, std::uint32_t& info);
bool aux_prev_stable_flag(const aux_record& rec, bool& in_prev_stable);

// Append one record to a body being built.
bool append_aux_grace_interval(ByteWriter& w, const timeval& interval);
bool append_aux_prev_stable(ByteWriter& w, bool in_prev_stable);
bool append_aux_nak_info(ByteWriter& w, std::uint32_t info);
