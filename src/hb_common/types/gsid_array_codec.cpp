/*
 * Encodes and decodes member lists through one shared pair of functions, with the ncm flag
 * selecting how entry 0 is treated. Decoding checks the range of last_id, then the bytes left,
 * before it writes an entry.
 */
#include "hb_common/types/gsid_array_codec.h"

#include "hb_common/types/id_codec.h"

namespace {

bool encode(ByteWriter& w, const GSid_array& a, GSidArrayForm form, bool ncm) {
  int n = GSid_array_count(a);
  w.i32(n - 1);
  int entries = form == GSidArrayForm::kFull ? kMaxGroupMembers : n;
  for (int i = 0; i < entries; ++i) {
    // Entry 0 holds plain numbers here. encode_gsid would copy word 0 unswapped, and a receiver of
    // the other byte order would misread it.
    if (ncm && i == 0) {
      w.u32(a.id[0].w[0]);
      w.u32(a.id[0].w[1]);
    } else {
      encode_gsid(w, a.id[i]);
    }
  }
  return w.ok();
}

bool decode(ByteReader& r, GSid_array& a, GSidArrayForm form, bool ncm) {
  std::int32_t last = 0;
  if (!r.i32(last)) return false;
  if (last < -1 || last >= kMaxGroupMembers) {
    r.fail();
    return false;
  }
  int entries = form == GSidArrayForm::kFull ? kMaxGroupMembers : last + 1;
  // A last of 1 needs 16 bytes in prefix form; the full form needs 8 x 1025 = 8200 whatever last
  // says.
  if (r.remaining() < 8 * static_cast<std::size_t>(entries)) {
    r.fail();
    return false;
  }
  for (int i = 0; i < entries; ++i) {
    if (ncm && i == 0) {
      r.u32(a.id[0].w[0]);
      r.u32(a.id[0].w[1]);
    } else {
      decode_gsid(r, a.id[i]);
    }
  }
  a.last_id = last;
  return r.ok();
}

}  // namespace

bool encode_gsid_array(ByteWriter& w, const GSid_array& a, GSidArrayForm form) { return encode(w, a, form, false); }
bool decode_gsid_array(ByteReader& r, GSid_array& a, GSidArrayForm form) { return decode(r, a, form, false); }
bool encode_ncm_list(ByteWriter& w, const GSid_array& a, GSidArrayForm form) { return encode(w, a, form, true); }
bool decode_ncm_list(ByteReader& r, GSid_array& a, GSidArrayForm form) { return decode(r, a, form, true); }
