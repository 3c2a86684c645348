// kz_pmsg_locale_info: the locale a client (or the daemon) sends at session
// set-up. Fields in the group's byte order, offsets from the record start:
//
//   0   u32  locale_info_length   bytes of the record, strings included
//   4   u8   locale_info_version  1
//   5   3 bytes spare (0)
//   8   u32 x 7  offsets of the NUL-terminated strings lc_collate, lc_ctype,
//                lc_messages, lc_monetary, lc_numeric, lc_time, nl_radixchar
//   36  the strings
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "proto/wire/byte_order.h"

namespace tavp {

inline constexpr std::size_t kLocaleFixedSize = 36;
inline constexpr std::uint8_t kLocaleVersion = 1;
inline constexpr std::size_t kLocaleStrings = 7;
// Longest locale string a reader keeps.
inline constexpr std::size_t kLocaleNameMax = 255;

enum LocaleField { kLcCollate, kLcCtype, kLcMessages, kLcMonetary, kLcNumeric, kLcTime, kNlRadixchar };

struct LocaleInfo {
  std::array<std::string, kLocaleStrings> fields;
};

std::vector<std::uint8_t> encode_locale_info(const LocaleInfo& li, ByteOrder o);

// Reads a record of `size` bytes: false when its length word is below 36 or
// above `size`, its version unknown, an offset outside it, a string without a
// terminator inside it or longer than 255 bytes.
bool decode_locale_info(const void* rec, std::size_t size, ByteOrder o, LocaleInfo& li);

// Converts the record's words in place from order `from` to the other order;
// false (nothing changed) when its length or offsets do not fit in `size`.
bool swap_locale_info(void* rec, std::size_t size, ByteOrder from);

}  // namespace tavp
