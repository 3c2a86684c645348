// Body of JOIN_REQUEST, a joining leader's group and configuration.
//
//   0        i32  last_id   index n of the joiner group's last member      message order
//   4 + 8i   8    id i      the members, lowest priority first (id_codec.h)
//   12 + 8n  configuration, present when the proclaim answered carried a node record:
//            version 1.8 or later: a config_array's used prefix with max_networks 48
//            (8 + 32(m + 1) bytes); older: a config_array_16's used prefix
//            (4 + 20(k + 1) bytes).
// The body travels in the sender's order.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hb_common/types/config_array.h"
#include "hb_common/types/gsid_array.h"
#include "pulsard/protocol/protocol_version.h"
#include "hb_common/util/byte_cursor.h"

bool encode_join_body(ByteWriter& w, const GSid_array& group, const config_array* config, version v);

enum class JoinBodyError { kNone, kBadList, kBadConfig, kNotRenumbered };

struct join_body {
  GSid_array group;
  bool has_config;
  config_array config;  // full form, 48 networks per node; empty without one
};

// Reads a body of len bytes of version v written in order; the configuration is
// read when bytes follow the member list. Refuses lists and configurations beyond
// their limits (1025 members, 64 entries) or beyond the body.
JoinBodyError decode_join_body(const std::uint8_t* data, std::size_t len, ByteOrder order, version v, join_body& out);
