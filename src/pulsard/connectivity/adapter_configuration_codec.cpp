#include "pulsard/connectivity/adapter_configuration_codec.h"

#include <cstring>

#include "hb_common/types/config_array_codec.h"
#include "hb_common/types/id_codec.h"
#include "hb_common/util/byte_cursor.h"

int sizeof_adapter_configuration_msg(const adapter_configuration_hdr& msg, version msgvers) {
  const int n = msg.old_form ? msg.config16.last_node : msg.config.last_node;
  return adapter_configuration_new_form(msgvers) ? 32 * n + 52 : 20 * n + 36;
}

std::vector<std::uint8_t> encode_adapter_configuration(const adapter_configuration_hdr& msg) {
  std::vector<std::uint8_t> out(kAdapterConfigurationMaxSize);
  ByteWriter w(out.data(), out.size(), kHostOrder);
  encode_gsid(w, msg.gid);
  w.u32(msg.serial_number);
  if (msg.old_form)
    encode_config_array_16(w, msg.config16, ConfigForm::kUsedPrefix);
  else
    encode_config_array(w, msg.config, ConfigForm::kUsedPrefix);
  if (!w.ok()) return {};
  out.resize(w.position());
  return out;
}

bool decode_adapter_configuration(const std::uint8_t* data, std::size_t len, ByteOrder order, version msgvers,
                                  adapter_configuration_hdr& out) {
  std::memset(&out, 0, sizeof out);
  out.config.last_node = -1;
  out.config16.last_node = -1;
  ByteReader r(data, len, order);
  if (!decode_gsid(r, out.gid) || !r.u32(out.serial_number)) return false;
  out.old_form = !adapter_configuration_new_form(msgvers);
  if (out.old_form) return decode_config_array_16(r, out.config16, ConfigForm::kUsedPrefix);
  return decode_config_array(r, out.config, ConfigForm::kUsedPrefix);
}
