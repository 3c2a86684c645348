// Product versions "a.b.c.d" (version, release, modification, fix level).
//
// A packed version keeps every field whole: 16 bits a field, the first in the
// top bits, so packed values order exactly like the versions and a field of
// 256 or more is neither cut nor mistaken for a smaller one. A field above
// 65535 (more than the common library's own version record can hold) counts
// as 65535. The thresholds the manager tests (2.3.0.10, 2.3.3.0, ...) are
// written with norq_ver.
//
// The resource-manager framework stores a domain's active version in a 32-bit
// field of one byte a field; to_framework_version gives that form (fields
// above 255 count as 255 there), and it is never compared again.
//
// Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace dmg {

using norq_version_t = std::uint64_t;

constexpr norq_version_t norq_ver(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d) {
  auto f = [](std::uint64_t x) { return x > 0xFFFF ? std::uint64_t{0xFFFF} : x; };
  return f(a) << 48 | f(b) << 32 | f(c) << 16 | f(d);
}
constexpr unsigned version_field(norq_version_t v, int i) { return static_cast<unsigned>(v >> (48 - 16 * i) & 0xFFFF); }

// "%u.%u.%u.%u" read as far as it goes; missing fields are 0 ("2.3" is 2.3.0.0).
norq_version_t cvtVersionToNumeric(const char* text);
// "a.b.c.d".
std::string versionText(norq_version_t v);
// Negative, 0 or positive as a is older than, equal to or newer than b; with
// `tieBreak` an equal pair gives 0 as well (the packing has no other order).
int compareNORQVersions(norq_version_t a, norq_version_t b, int tieBreak = 0);
// Whether two versions may serve side by side without a migration: both at
// least 2.2.1.10 and equal, or in one row of the equivalence table, or
// differing only in the fix level.
bool equivNORQVersions(norq_version_t a, norq_version_t b);
// The framework's one-byte-a-field form.
std::uint32_t to_framework_version(norq_version_t v);

// Thresholds of features and formats.
inline constexpr norq_version_t kVer2_2_1_10 = norq_ver(2, 2, 1, 10);
inline constexpr norq_version_t kVer2_3_0_0 = norq_ver(2, 3, 0, 0);
inline constexpr norq_version_t kVer2_3_0_9 = norq_ver(2, 3, 0, 9);
inline constexpr norq_version_t kVer2_3_0_10 = norq_ver(2, 3, 0, 10);
inline constexpr norq_version_t kVer2_3_0_255 = norq_ver(2, 3, 0, 255);
inline constexpr norq_version_t kVer2_3_2_0 = norq_ver(2, 3, 2, 0);
inline constexpr norq_version_t kVer2_3_3_0 = norq_ver(2, 3, 3, 0);
inline constexpr norq_version_t kVer2_3_4_0 = norq_ver(2, 3, 4, 0);

}  // namespace dmg
