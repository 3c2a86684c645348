/*
 * Converts a configuration body between its in-memory form and its wire bytes, and does the same
 * for a small refusal record that carries a reason. The protocol version picks one of two layouts,
 * so both ends must pass the same version. Decoding checks the leading counts before it unpacks
 * the array, and ends in the one in-memory layout whichever form arrived.
 */
#include "pulsard/membership/ptc_body.h"

#include <cstring>

#include "pulsard/protocol/aux_record.h"
#include "hb_common/types/config_array_codec.h"

bool encode_ptc_body(ByteWriter& w, const config_array& config, version v, bool in_prev_stable) {
  if (ptc_new_form(v)) {
    // Works on a copy because max_networks is overwritten before encoding and the caller's config
    // is const.
    config_array c;
    copy_config_array(config, c);
    c.max_networks = kNetworksPerNode;
    encode_config_array(w, c, ConfigForm::kUsedPrefix);
  } else {
    config_array_16 c16;
    config_array_to_config_array_16(config, c16);
    encode_config_array_16(w, c16, ConfigForm::kUsedPrefix);
  }
  append_aux_prev_stable(w, in_prev_stable);
  return w.ok();
}

PtcBodyError decode_ptc_body(const std::uint8_t* data, std::size_t len, ByteOrder order, version v, ptc_body& out) {
  std::memset(&out, 0, sizeof out);
  // The memset leaves last_node at 0, which is a valid index; -1 keeps an early failure from
  // looking like one entry.
  out.config.last_node = -1;
  ByteReader r(data, len, order);
  std::int32_t last = 0;
  if (!r.i32(last)) return PtcBodyError::kTruncated;
  // -1 passes as an empty configuration; kMaxConfigEntries itself is refused, as the highest index
  // is one less.
  if (last < -1 || last >= kMaxConfigEntries) {
    out.refused_value = last;
    return PtcBodyError::kBadLastNode;
  }
  // Starts again at byte 0, because the array decoders read last_node themselves.
  ByteReader r2(data, len, order);
  if (ptc_new_form(v)) {
    std::int32_t max_networks = 0;
    ByteReader peek(data, len, order);
    peek.skip(4);
    if (!peek.i32(max_networks)) return PtcBodyError::kTruncated;
    if (max_networks < 1 || max_networks > kMaxPtcNetworks) {
      out.refused_value = max_networks;
      return PtcBodyError::kBadMaxNetworks;
    }
    if (!decode_config_array(r2, out.config, ConfigForm::kUsedPrefix)) return PtcBodyError::kTruncated;
    if (!config_array_max_networks_convert(out.config)) return PtcBodyError::kNotRenumbered;
  } else {
    config_array_16 c16;
    if (!decode_config_array_16(r2, c16, ConfigForm::kUsedPrefix)) return PtcBodyError::kTruncated;
    config_array_16_to_config_array(c16, out.config);
    out.config.max_networks = kNetworksPerNode;
  }
  // The trailer is optional: with fewer bytes left, has_trailer stays false and the body is still
  // accepted.
  if (r2.remaining() >= kPtcTrailerSize) {
    std::int32_t type = 0, tlen = 0;
    std::uint8_t flag = 0;
    r2.i32(type);
    r2.i32(tlen);
    r2.u8(flag);
    out.has_trailer = true;
    out.trailer_type = type;
    out.prev_stable_flag = flag;
  }
  return PtcBodyError::kNone;
}

const char* ptc_body_error_text(PtcBodyError e) {
  switch (e) {
    case PtcBodyError::kNone: return "ok";
    case PtcBodyError::kTruncated: return "configuration longer than the body";
    case PtcBodyError::kBadLastNode: return "last_node out of range";
    case PtcBodyError::kBadMaxNetworks: return "max_networks out of range";
    case PtcBodyError::kNotRenumbered: return "adapter numbering cannot be converted";
  }
  return "unknown";
}

bool encode_ptc_nak2(ByteWriter& w, std::uint32_t reason) { return append_aux_nak_info(w, reason); }

bool decode_ptc_nak2(const std::uint8_t* data, std::size_t len, ByteOrder order, std::uint32_t& reason) {
  if (len < kPtcNak2Size) return false;
  AuxRecordWalker walk(data, len, order);
  aux_record rec;
  // Only the first record is examined, so the reason must lead the body.
  if (!walk.next(rec)) return false;
  return aux_nak_info(rec, order, reason);
}
