// Encoding and decoding of Hb_Diff_Instance_Info (layout in diff_instance_record.h).
// Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "proto/hb_client/diff_instance_record.h"
#include "hb_common/util/byte_order.h"

void encode_diff_instance(const Hb_Diff_Instance_Info& d, ByteOrder order, std::uint8_t out[kDiffInstanceRecordSize]);
// False for fewer than 8 bytes.
bool decode_diff_instance(const std::uint8_t* bytes, std::size_t n, ByteOrder order, Hb_Diff_Instance_Info& d);
