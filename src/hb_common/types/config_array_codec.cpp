/*
 * Moves configurations between memory and packet bytes field by field, so struct layout does not
 * decide the wire form. A failure in the reader or writer sticks, which lets an entry be processed
 * without testing each field and ok() give the outcome. Array decoders check the header and then
 * the bytes left before touching an entry, and set last_node after the entries.
 */
#include "hb_common/types/config_array_codec.h"

#include <cstring>

#include "hb_common/types/id_codec.h"

bool encode_config_entry(ByteWriter& w, const config_entry& e) {
  w.bytes(e.type, sizeof e.type);
  w.u32(e.adapter);
  w.i16(e.network);
  w.zeros(2);
  encode_address_word(w, e.defined);
  encode_address_word(w, e.address);
  return w.ok();
}

bool decode_config_entry(ByteReader& r, config_entry& e) {
  r.bytes(e.type, sizeof e.type);
  // A name filling all 16 bytes loses its last character here, so string reads stop inside the
  // field.
  e.type[sizeof e.type - 1] = '\0';
  r.u32(e.adapter);
  r.i16(e.network);
  // Keeps the reader in step with the 32-byte entry; padding is zeroed rather than taken from the
  // sender.
  r.skip(2);
  e.padding = 0;
  decode_address_word(r, e.defined);
  decode_address_word(r, e.address);
  return r.ok();
}

bool encode_config_array(ByteWriter& w, const config_array& c, ConfigForm form) {
  int n = config_array_count(c);
  // Sends the clamped index, which stays within the -1..63 the decoder accepts.
  w.i32(n - 1);
  w.i32(c.max_networks);
  int entries = form == ConfigForm::kFull ? kMaxConfigEntries : n;
  for (int i = 0; i < entries; ++i) encode_config_entry(w, c.node[i]);
  return w.ok();
}

bool decode_config_array(ByteReader& r, config_array& c, ConfigForm form) {
  std::int32_t last = 0, max_networks = 0;
  if (!r.i32(last) || !r.i32(max_networks)) return false;
  // Must come before last + 1 bounds the loop over the 64 entries of node. -1 passes as an empty
  // array.
  if (last < -1 || last >= kMaxConfigEntries) {
    r.fail();
    return false;
  }
  int entries = form == ConfigForm::kFull ? kMaxConfigEntries : last + 1;
  // With last 2, the prefix form needs 3 x 32 = 96 bytes and the full form 64 x 32 = 2048. On a
  // shortfall c is left untouched.
  if (r.remaining() < kConfigEntrySize * static_cast<std::size_t>(entries)) {
    r.fail();
    return false;
  }
  for (int i = 0; i < entries; ++i) decode_config_entry(r, c.node[i]);
  c.last_node = last;
  c.max_networks = max_networks;
  return r.ok();
}

bool encode_config_entry_16(ByteWriter& w, const config_entry_16& e) {
  w.bytes(e.type, sizeof e.type);
  w.u16(e.adapter);
  w.i16(e.network);
  encode_address_word(w, e.defined);
  encode_address_word(w, e.address);
  return w.ok();
}

bool decode_config_entry_16(ByteReader& r, config_entry_16& e) {
  r.bytes(e.type, sizeof e.type);  // 8 characters, not necessarily terminated
  r.u16(e.adapter);
  r.i16(e.network);
  decode_address_word(r, e.defined);
  decode_address_word(r, e.address);
  return r.ok();
}

bool encode_config_array_16(ByteWriter& w, const config_array_16& c, ConfigForm form) {
  int n = config_array_count(c);
  w.i32(n - 1);
  int entries = form == ConfigForm::kFull ? kMaxConfigEntries : n;
  for (int i = 0; i < entries; ++i) encode_config_entry_16(w, c.node[i]);
  return w.ok();
}

// Checks in the same order as decode_config_array; last 2 in prefix form needs 3 x 20 = 60 bytes.
// Names get their terminator later, in config_entry_16_to_config_entry.
bool decode_config_array_16(ByteReader& r, config_array_16& c, ConfigForm form) {
  std::int32_t last = 0;
  if (!r.i32(last)) return false;
  if (last < -1 || last >= kMaxConfigEntries) {
    r.fail();
    return false;
  }
  int entries = form == ConfigForm::kFull ? kMaxConfigEntries : last + 1;
  if (r.remaining() < kConfigEntry16Size * static_cast<std::size_t>(entries)) {
    r.fail();
    return false;
  }
  for (int i = 0; i < entries; ++i) decode_config_entry_16(r, c.node[i]);
  c.last_node = last;
  return r.ok();
}
