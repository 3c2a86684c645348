// Body of COMMIT and COMMIT_BROADCAST: the new member list, then auxiliary records.
//
//   0        i32  last_id    index of the last member, -1..1024          message order
//   4 + 8i   8    id i       member i (id_codec.h), lowest priority first, leader last
//   then a run of auxiliary records (aux_record.h) up to the end of the body; the
//   optional GRACE_INTERVAL record {1, 16, wire timeval} carries the reachability
//   grace still left.
// 8n + 12 bytes, 16 more with the grace record. The body travels in the sender's
// order.
#pragma once

#include <sys/time.h>

#include <cstddef>
#include <cstdint>

#include "hb_common/types/gsid_array.h"
#include "hb_common/util/byte_cursor.h"

inline constexpr std::size_t commit_body_size(int last_id, bool with_grace) {
  return 4 + 8 * static_cast<std::size_t>(last_id < -1 ? 0 : last_id + 1) + (with_grace ? 16 : 0);
}

// Writes the member list and, when grace is given, the grace record.
bool encode_commit_body(ByteWriter& w, const GSid_array& group, const timeval* grace);

enum class CommitBodyError { kNone, kBadList, kBadAuxRecords };

struct commit_body {
  GSid_array group;
  bool has_grace;
  timeval grace;  // the first GRACE_INTERVAL record's interval
};

// Reads a body of len bytes written in order. Refuses a list outside -1..1024 or
// longer than the body, and a run of records that is malformed.
CommitBodyError decode_commit_body(const std::uint8_t* data, std::size_t len, ByteOrder order, commit_body& out);
