/*
 * Writes and reads the body of a group proclaim: a list of two ids, then an optional node record.
 * Nothing marks the record, so the reader infers it from bytes left after the list, and both sides
 * must use the same form.
 */
#include "pulsard/membership/proclaim_body.h"

#include <memory>

#include "pulsard/membership/node_record_codec.h"
#include "hb_common/types/gsid_array_codec.h"
#include "hb_common/types/id_codec.h"

bool encode_proclaim_body(ByteWriter& w, const GSid_t& id, const GSgid_t& gid, const ccst_node* node,
                          NodeRecordForm form) {
  w.i32(1);
  encode_gsid(w, id);
  encode_gsid(w, gid);
  if (node != nullptr) encode_node_record(w, *node, form);
  return w.ok();
}

ProclaimBodyError decode_proclaim_body(const std::uint8_t* data, std::size_t len, ByteOrder order, NodeRecordForm form,
                                       proclaim_body& out) {
  out.has_node = false;
  auto list = std::make_unique<GSid_array>();
  ByteReader r(data, len, order);
  if (!decode_gsid_array(r, *list, GSidArrayForm::kUsedPrefix)) return ProclaimBodyError::kBadList;
  out.last_id = list->last_id;
  // An empty list is accepted and yields a zero id.
  out.id = list->last_id >= 0 ? list->id[0] : GSid_t{{0, 0}};
  if (r.remaining() == 0) return ProclaimBodyError::kNone;
  if (!decode_node_record(r, out.node, form)) return ProclaimBodyError::kBadNodeRecord;
  out.has_node = true;
  return ProclaimBodyError::kNone;
}
