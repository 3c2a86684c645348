/*
 * Writes and reads a commit body: the member list first, then the auxiliary records. The decoder
 * starts its record walk where the list reader stopped, so the list has to be read first. On an
 * error, out may already be partly filled.
 */
#include "pulsard/membership/commit_body.h"

#include "pulsard/protocol/aux_record.h"
#include "hb_common/types/gsid_array_codec.h"

bool encode_commit_body(ByteWriter& w, const GSid_array& group, const timeval* grace) {
  encode_gsid_array(w, group, GSidArrayForm::kUsedPrefix);
  if (grace != nullptr) append_aux_grace_interval(w, *grace);
  return w.ok();
}

CommitBodyError decode_commit_body(const std::uint8_t* data, std::size_t len, ByteOrder order, commit_body& out) {
  out.has_grace = false;
  out.grace = timeval{0, 0};
  ByteReader r(data, len, order);
  if (!decode_gsid_array(r, out.group, GSidArrayForm::kUsedPrefix)) return CommitBodyError::kBadList;
  AuxRecordWalker walk(r.cursor(), r.remaining(), order);
  aux_record rec;
  while (walk.next(rec)) {
    timeval t;
    if (!out.has_grace && rec.type == GRACE_INTERVAL) {
      if (!aux_grace_interval(rec, order, t)) return CommitBodyError::kBadAuxRecords;
      out.has_grace = true;
      out.grace = t;
    }
  }
  // The loop also ends at a bad record, so only this check tells that from a normal end.
  if (walk.malformed()) return CommitBodyError::kBadAuxRecords;
  return CommitBodyError::kNone;
}
