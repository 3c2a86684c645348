/*
 * Reads version text into the packed 64-bit form, prints it back, and orders, matches and narrows
 * packed values by integer work alone, with no changing state.
 */
#include "domainmgrd/base/norq_version.h"

#include <cstdio>
#include <cstdlib>

namespace dmg {

namespace {

struct Range {
  norq_version_t low, high;
};
const Range kEquivRanges[] = {
    {norq_ver(2, 2, 1, 10), norq_ver(2, 2, 1, 255)},
    {norq_ver(2, 3, 0, 0), norq_ver(2, 3, 0, 255)},
    {norq_ver(2, 3, 1, 0), norq_ver(2, 3, 1, 255)},
};

}  // namespace

norq_version_t cvtVersionToNumeric(const char* text) {
  std::uint64_t f[4] = {0, 0, 0, 0};
  if (!text) return 0;
  const char* p = text;
  for (int i = 0; i < 4; ++i) {
    if (*p < '0' || *p > '9') break;
    char* end = nullptr;
    unsigned long long v = std::strtoull(p, &end, 10);
    f[i] = v;
    p = end;
    if (*p != '.') break;
    ++p;
  }
  // A number too large for strtoull comes back as its maximum, which norq_ver cuts to 65535, so no
  // field can spill into the one above it.
  return norq_ver(f[0], f[1], f[2], f[3]);
}

std::string versionText(norq_version_t v) {
  char b[32];
  std::snprintf(b, sizeof b, "%u.%u.%u.%u", version_field(v, 0), version_field(v, 1), version_field(v, 2),
                version_field(v, 3));
  return b;
}

int compareNORQVersions(norq_version_t a, norq_version_t b, int) { return a < b ? -1 : a > b ? 1 : 0; }

bool equivNORQVersions(norq_version_t a, norq_version_t b) {
  if (a < kVer2_2_1_10 || b < kVer2_2_1_10) return false;
  if (a == b) return true;
  for (const Range& r : kEquivRanges)
    if (a >= r.low && a <= r.high) return b >= r.low && b <= r.high;
  return (a >> 16) == (b >> 16);
}

std::uint32_t to_framework_version(norq_version_t v) {
  std::uint32_t out = 0;
  for (int i = 0; i < 4; ++i) {
    unsigned f = version_field(v, i);
    out = out << 8 | (f > 255 ? 255u : f);
  }
  return out;
}

}  // namespace dmg
