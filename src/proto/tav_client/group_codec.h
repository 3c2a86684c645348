// Whole groups: building one from records and splitting a received one into
// its records. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "proto/wire/byte_order.h"

namespace tavp {

using Bytes = std::vector<std::uint8_t>;

// A group of the given records: header padded to a multiple of 8, records
// following without gaps; the records must already be in order o.
Bytes build_group(std::uint16_t kind, std::uint16_t flags, std::uint32_t seq, std::uint8_t version,
                  const std::vector<Bytes>& records, ByteOrder o);

// The records of a group of `len` bytes in the order its header names: each
// (offset, length) inside the group; false when the header or a record does
// not fit. Used by clients on response groups.
struct RecordRef {
  std::size_t offset = 0;
  std::size_t length = 0;
};
bool split_group(const std::uint8_t* group, std::size_t len, std::vector<RecordRef>& records);

}  // namespace tavp
