// The member list of adapter notifications and of HB_ADAPTER_GROUP: a GSid_array in
// its full form, 8204 bytes (layout in hb_common/types/gsid_array.h):
//   0       i32  last_id        index of the last member, -1 when empty   message order
//   4 + 8i  u32  address word   member i, as held                        network order
//   8 + 8i  u32  instance word  member i; in adapter deaths bit 27 may    message order
//                               carry the died-because-removed flag
// Entries past last_id are zero.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hb_common/types/gsid_array.h"
#include "hb_common/types/gsid_array_codec.h"
#include "hb_common/util/byte_order.h"

inline constexpr std::size_t kMemberListRecordSize = kGSidArrayFullSize;  // 8204

// Writes the 8204 bytes, entries past the last member zero whatever a holds there.
void encode_member_list(const GSid_array& a, ByteOrder order, std::uint8_t out[kMemberListRecordSize]);
// False for fewer than 8204 bytes or a last_id outside -1..1024.
bool decode_member_list(const std::uint8_t* bytes, std::size_t n, ByteOrder order, GSid_array& a);
