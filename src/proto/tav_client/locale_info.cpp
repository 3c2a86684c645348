/*
 * Builds, parses and byte-swaps the locale record, whose fixed part leads by offsets to
 * NUL-terminated strings. Decoding checks each offset and copies the text out, whereas swapping
 * converts just the length and offset words in place.
 */
#include "proto/tav_client/locale_info.h"

#include <cstring>

namespace tavp {

std::vector<std::uint8_t> encode_locale_info(const LocaleInfo& li, ByteOrder o) {
  std::size_t size = kLocaleFixedSize;
  for (const std::string& s : li.fields) size += s.size() + 1;
  // The zero fill supplies the spare bytes and each string's terminator, which the copies below
  // skip over; seven empty strings give 43 bytes with offsets 36 to 42.
  std::vector<std::uint8_t> out(size, 0);
  store_u32(out.data(), static_cast<std::uint32_t>(size), o);
  out[4] = kLocaleVersion;
  std::size_t pos = kLocaleFixedSize;
  for (std::size_t i = 0; i < kLocaleStrings; ++i) {
    store_u32(out.data() + 8 + 4 * i, static_cast<std::uint32_t>(pos), o);
    std::memcpy(out.data() + pos, li.fields[i].data(), li.fields[i].size());
    pos += li.fields[i].size() + 1;
  }
  return out;
}

bool decode_locale_info(const void* rec, std::size_t size, ByteOrder o, LocaleInfo& li) {
  li = LocaleInfo{};
  if (size < kLocaleFixedSize) return false;
  const auto* b = static_cast<const std::uint8_t*>(rec);
  std::uint32_t len = load_u32(b, o);
  if (len < kLocaleFixedSize || len > size || b[4] != kLocaleVersion) return false;
  for (std::size_t i = 0; i < kLocaleStrings; ++i) {
    std::uint32_t off = load_u32(b + 8 + 4 * i, o);
    // Keeping off below len stops len - off from wrapping in the search below. Fields read before
    // a failure stay in li.
    if (off < kLocaleFixedSize || off >= len) return false;
    const void* nul = std::memchr(b + off, 0, len - off);
    if (!nul) return false;
    std::size_t n = static_cast<const std::uint8_t*>(nul) - (b + off);
    if (n > kLocaleNameMax) return false;
    li.fields[i].assign(reinterpret_cast<const char*>(b + off), n);
  }
  return true;
}

bool swap_locale_info(void* rec, std::size_t size, ByteOrder from) {
  if (size < kLocaleFixedSize) return false;
  auto* b = static_cast<std::uint8_t*>(rec);
  std::uint32_t len = load_u32(b, from);
  if (len < kLocaleFixedSize || len > size) return false;
  ByteOrder to = other_order(from);
  for (std::size_t off = 0; off < kLocaleFixedSize; off += 4) {
    // Swapped as a word, the version would move from byte 4 to byte 7.
    if (off == 4) continue;  // version byte and spare bytes
    store_u32(b + off, load_u32(b + off, from), to);
  }
  return true;
}

}  // namespace tavp
