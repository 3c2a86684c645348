// Wire forms of group configurations (layouts in config_array.h).
//
// Arrays travel as their used prefix (header and entries 0..last_node) or in full,
// as the carrying message says. Decoding refuses a last_node outside -1..63 and
// entries beyond the bytes that arrived; type names come out terminated. Address
// words follow the identifier rule of id_codec.h. A max_networks of 0 or below is
// read as it stands: config_array_max_networks_convert refuses it.
#pragma once

#include <cstddef>

#include "hb_common/types/config_array.h"
#include "hb_common/util/byte_cursor.h"

enum class ConfigForm { kUsedPrefix, kFull };

inline constexpr std::size_t kConfigEntrySize = 32;
inline constexpr std::size_t kConfigArrayFullSize = 8 + kConfigEntrySize * kMaxConfigEntries;  // 2056
inline constexpr std::size_t kConfigEntry16Size = 20;
inline constexpr std::size_t kConfigArray16FullSize = 4 + kConfigEntry16Size * kMaxConfigEntries;  // 1284

bool encode_config_entry(ByteWriter& w, const config_entry& e);
bool decode_config_entry(ByteReader& r, config_entry& e);
bool encode_config_array(ByteWriter& w, const config_array& c, ConfigForm form);
bool decode_config_array(ByteReader& r, config_array& c, ConfigForm form);

bool encode_config_entry_16(ByteWriter& w, const config_entry_16& e);
bool decode_config_entry_16(ByteReader& r, config_entry_16& e);
bool encode_config_array_16(ByteWriter& w, const config_array_16& c, ConfigForm form);
bool decode_config_array_16(ByteReader& r, config_array_16& c, ConfigForm form);
