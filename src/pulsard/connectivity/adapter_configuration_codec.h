// Encoding and decoding of adapter configuration messages (layout in
// adapter_configuration_wire.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pulsard/connectivity/adapter_configuration_wire.h"
#include "pulsard/protocol/protocol_version.h"
#include "hb_common/util/byte_order.h"

// Whether msgvers uses the 32-byte entry form.
constexpr bool adapter_configuration_new_form(version msgvers) {
  return !OLDER_VERSION(msgvers, MoreThan16AdapNode_version);
}

// Payload length by form: 20 x n + 36 for versions before 1.8, else 32 x n + 52, with
// n the configuration's last_node.
int sizeof_adapter_configuration_msg(const adapter_configuration_hdr& msg, version msgvers);

// The used part in host order, in the form the record holds.
std::vector<std::uint8_t> encode_adapter_configuration(const adapter_configuration_hdr& msg);
// Reads a body in the form msgvers calls for; false when it is truncated or holds a
// last_node outside -1..63.
bool decode_adapter_configuration(const std::uint8_t* data, std::size_t len, ByteOrder order, version msgvers,
                                  adapter_configuration_hdr& out);
