// Wire forms of member lists in daemon packet bodies (layout in gsid_array.h).
//
// A list travels either in full (1025 entries, 8204 bytes) or as its used prefix
// (4 + 8 x members), as the message that carries it says. Decoding refuses a last_id
// outside -1..1024 and entries beyond the bytes that arrived. The node connectivity
// list of NODE_CONNECTIVITY has the same layout, but its entry 0 holds two numbers:
// both words in message order.
#pragma once

#include <cstddef>

#include "hb_common/types/gsid_array.h"
#include "hb_common/util/byte_cursor.h"

enum class GSidArrayForm { kUsedPrefix, kFull };

inline constexpr std::size_t kGSidArrayFullSize = 4 + 8 * kMaxGroupMembers;  // 8204
inline constexpr std::size_t gsid_array_prefix_size(int members) { return 4 + 8 * static_cast<std::size_t>(members); }

bool encode_gsid_array(ByteWriter& w, const GSid_array& a, GSidArrayForm form);
// Reads into a (entries past the used ones are left as they were for the prefix
// form). false, the reader marked failed and a's entries unspecified, for a refused
// list.
bool decode_gsid_array(ByteReader& r, GSid_array& a, GSidArrayForm form);

bool encode_ncm_list(ByteWriter& w, const GSid_array& a, GSidArrayForm form);
bool decode_ncm_list(ByteReader& r, GSid_array& a, GSidArrayForm form);
