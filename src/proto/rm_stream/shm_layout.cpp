/*
 * Builds and verifies the header page of a shared segment, and moves single numbers in and out of
 * the value slots behind it. Stamping and checking walk the same offsets and the same countdown,
 * so a change to one must be mirrored in the other. slot_ok vets an offset first; load_value and
 * store_value then use it unchecked.
 */
#include "proto/rm_stream/shm_layout.h"

#include <cstring>

namespace rmp::shm {

namespace {

std::uint32_t fill_words(std::size_t page) { return page >= 556 ? static_cast<std::uint32_t>((page - 556) / 4) : 0; }

// Compares at most 255 bytes, the same cut stamp_header makes, so an overlong name still matches
// its own stamp.
bool field_is(const std::uint8_t* f, const std::string& s) {
  std::size_t n = s.size() < kFieldSize - 1 ? s.size() : kFieldSize - 1;
  if (std::memcmp(f, s.data(), n) != 0 || f[n] != 0) return false;
  for (std::size_t i = n + 1; i < kFieldSize; ++i)
    if (f[i]) return false;
  return true;
}

}  // namespace

void stamp_header(std::uint8_t* page, std::size_t page_size, const std::string& cluster_id, const std::string& rm_name) {
  // Zeroing first supplies the terminators and tails of both text fields and the zero word at 548.
  std::memset(page, 0, page_size);
  std::memcpy(page, kMagic, sizeof kMagic);
  std::memcpy(page + 32, &kVersion, 4);
  std::memcpy(page + kClusterOff, cluster_id.data(), cluster_id.size() < kFieldSize ? cluster_id.size() : kFieldSize - 1);
  std::memcpy(page + kNameOff, rm_name.data(), rm_name.size() < kFieldSize ? rm_name.size() : kFieldSize - 1);
  std::uint32_t n = fill_words(page_size);
  for (std::uint32_t i = 0; i <= n && kFillOff + 4ull * i + 4 <= page_size; ++i) {
    // With a 4096-byte page n is 885: the words run from 886 at offset 552 down to 1 at offset
    // 4092.
    std::uint32_t v = n + 1 - i;
    std::memcpy(page + kFillOff + 4 * i, &v, 4);
  }
}

int check_header(const std::uint8_t* page, std::size_t page_size, const std::string& cluster_id,
                 const std::string& rm_name) {
  // From here on each fixed field lies inside the page.
  if (page_size < kFillOff + 4) return 0;
  if (std::memcmp(page, kMagic, sizeof kMagic) != 0) return 0;
  std::uint32_t v;
  std::memcpy(&v, page + 32, 4);
  if (v != kVersion) return 0;
  if (!field_is(page + kClusterOff, cluster_id) || !field_is(page + kNameOff, rm_name)) return 0;
  std::memcpy(&v, page + kZeroWordOff, 4);
  if (v != 0) return 0;
  std::uint32_t n = fill_words(page_size);
  for (std::uint32_t i = 0; i <= n && kFillOff + 4ull * i + 4 <= page_size; ++i) {
    std::memcpy(&v, page + kFillOff + 4 * i, 4);
    if (v != n + 1 - i) return 0;
  }
  return 1;
}

std::size_t value_width(std::uint32_t t) {
  if (t == 2 || t == 3 || t == 6) return 4;
  if (t == 4 || t == 5 || t == 7) return 8;
  return 0;
}

bool slot_ok(std::size_t seg_size, std::size_t page_size, std::uint64_t off, std::uint32_t type) {
  std::size_t w = value_width(type);
  // A zero width stops the test before the modulo, and off <= seg_size keeps the subtraction from
  // wrapping. With 4096-byte pages, offset 4100 suits type 2 but not type 4.
  return w && off >= page_size && off % w == 0 && off <= seg_size && w <= seg_size - off;
}

std::uint64_t load_value(const std::uint8_t* seg, std::uint64_t off, std::uint32_t type) {
  // The acquire load pairs with the release in store_value.
  if (value_width(type) == 4)
    return __atomic_load_n(reinterpret_cast<const std::uint32_t*>(seg + off), __ATOMIC_ACQUIRE);
  return __atomic_load_n(reinterpret_cast<const std::uint64_t*>(seg + off), __ATOMIC_ACQUIRE);
}

void store_value(std::uint8_t* seg, std::uint64_t off, std::uint32_t type, std::uint64_t bits) {
  if (value_width(type) == 4)
    __atomic_store_n(reinterpret_cast<std::uint32_t*>(seg + off), static_cast<std::uint32_t>(bits), __ATOMIC_RELEASE);
  else
    __atomic_store_n(reinterpret_cast<std::uint64_t*>(seg + off), bits, __ATOMIC_RELEASE);
}

}  // namespace rmp::shm
