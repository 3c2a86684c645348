// ADAPTER_CONFIGURATION and ADAPTER_CONFIGURATION_BROADCAST body
// (adapter_configuration_hdr): one group's configuration, for the nodes outside it.
//
//   0   8    gid            the group whose configuration this is (identifier rule)
//   8   u32  serial_number  the sending offset's adapter_configuration_serial_number
//   12  ...  config         protocol 1.8 or later: the used part of a config_array
//                           (i32 last_node, i32 max_networks = 48, 32-byte entries),
//                           52 + 32 x last_node bytes in all; older peers: the used
//                           part of a config_array_16 (i32 last_node, 20-byte
//                           entries), 36 + 20 x last_node bytes in all
// Integers in the sender's order, address words in network order (config_array.h).
// The message id that the duplicate cache keeps is {gid, serial_number}.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hb_common/types/adapter_id.h"
#include "hb_common/types/config_array.h"

inline constexpr std::size_t kAdapterConfigurationHeaderSize = 12;
inline constexpr std::size_t kAdapterConfigurationMaxSize = 2068;     // 64 entries, new form
inline constexpr std::size_t kAdapterConfigurationMaxSize16 = 1296;  // 64 entries, old form

struct adapter_configuration_hdr {
  GSgid_t gid;
  std::uint32_t serial_number;
  bool old_form;            // config16 is the one in use
  config_array config;      // new form
  config_array_16 config16; // old form
};
