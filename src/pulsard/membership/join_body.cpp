/*
 * Writes and reads the JOIN_REQUEST body: a member list, then optionally a configuration in one of
 * two layouts. No marker announces the configuration; the reader infers it from bytes left after
 * the list. The layout follows from the version argument, so both sides must use the same one.
 */
#include "pulsard/membership/join_body.h"

#include "pulsard/membership/ptc_body.h"
#include "hb_common/types/config_array_codec.h"
#include "hb_common/types/gsid_array_codec.h"

bool encode_join_body(ByteWriter& w, const GSid_array& group, const config_array* config, version v) {
  encode_gsid_array(w, group, GSidArrayForm::kUsedPrefix);
  if (config != nullptr) {
    if (ptc_new_form(v)) {
      // Works on a copy because the caller's configuration is const and may carry another
      // max_networks.
      config_array c;
      copy_config_array(*config, c);
      c.max_networks = kNetworksPerNode;
      encode_config_array(w, c, ConfigForm::kUsedPrefix);
    } else {
      config_array_16 c16;
      config_array_to_config_array_16(*config, c16);
      encode_config_array_16(w, c16, ConfigForm::kUsedPrefix);
    }
  }
  return w.ok();
}

JoinBodyError decode_join_body(const std::uint8_t* data, std::size_t len, ByteOrder order, version v, join_body& out) {
  out.has_config = false;
  out.config.last_node = -1;
  out.config.max_networks = kNetworksPerNode;
  ByteReader r(data, len, order);
  if (!decode_gsid_array(r, out.group, GSidArrayForm::kUsedPrefix)) return JoinBodyError::kBadList;
  if (r.remaining() == 0) return JoinBodyError::kNone;
  // Set before decoding, so it is also true when an error is returned; check the result first.
  out.has_config = true;
  if (ptc_new_form(v)) {
    if (!decode_config_array(r, out.config, ConfigForm::kUsedPrefix)) return JoinBodyError::kBadConfig;
    if (!config_array_max_networks_convert(out.config)) return JoinBodyError::kNotRenumbered;
  } else {
    config_array_16 c16;
    if (!decode_config_array_16(r, c16, ConfigForm::kUsedPrefix)) return JoinBodyError::kBadConfig;
    config_array_16_to_config_array(c16, out.config);
    out.config.max_networks = kNetworksPerNode;
  }
  return JoinBodyError::kNone;
}
