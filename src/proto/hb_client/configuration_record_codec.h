// Encoding and decoding of Hb_Configuration (layout in configuration_record.h). Pure
// functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "proto/hb_client/configuration_record.h"
#include "hb_common/util/byte_order.h"

enum class ConfigError {
  kNone,
  kTooShort,       // fewer bytes than the header
  kBadCount,       // Hb_num_adapters negative or above 98352
  kTruncated,      // the adapter or network records did not all arrive
};

const char* config_error_text(ConfigError e);

// The compacted form, 28 n + 3092 bytes; empty for more than 98352 adapters. Texts
// are written as held, cut so that each field keeps a terminating NUL.
std::vector<std::uint8_t> encode_configuration(const Hb_Configuration& c, ByteOrder order);

// Reads the compacted form from n bytes; bytes after the network records are
// ignored.
ConfigError decode_configuration(const std::uint8_t* bytes, std::size_t n, ByteOrder order, Hb_Configuration& c);

// Reads a full-form record of which only the first n bytes arrived: the header and
// the adapter records that arrived whole (never more than Hb_num_adapters says). The
// network records lie beyond any request and are left empty. declared_adapters gets
// Hb_num_adapters as sent.
ConfigError decode_partial_configuration(const std::uint8_t* bytes, std::size_t n, ByteOrder order,
                                         Hb_Configuration& c, std::int32_t& declared_adapters);
