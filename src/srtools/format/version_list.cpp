/*
 * Decodes the list from bytes in memory and judges its versions; each offset taken from the data
 * is checked before it is followed.
 */
#include "srtools/format/version_list.h"

#include <cstring>

namespace kz::srtools {
namespace {

// Goes from the last byte down, so 34 12 gives 0x1234 on any machine. The caller must have checked
// the range.
std::uint64_t le(std::string_view d, std::size_t off, int bytes) {
  std::uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(d[off + static_cast<std::size_t>(i)]);
  return v;
}

}  // namespace

bool read_version_list(std::string_view d, std::vector<VersionEntry>* out, std::string* why) {
  out->clear();
  auto fail = [&](const char* what) {
    if (why) *why = what;
    return false;
  };
  if (d.size() < kVersionListHeader) return fail("the file is shorter than its header");
  std::uint64_t count = le(d, 8, 4);
  // Relies on the header check, or the subtraction would wrap. A 50-byte file has room for 2 whole
  // entries, so a count of 3 is refused.
  if (count > (d.size() - kVersionListHeader) / kVersionEntryBytes) return fail("the entries run past the end of the file");
  for (std::uint64_t i = 0; i < count; ++i) {
    std::size_t e = kVersionListHeader + static_cast<std::size_t>(i) * kVersionEntryBytes;
    VersionEntry entry;
    entry.kind = static_cast<std::uint16_t>(le(d, e, 2));
    std::size_t name = static_cast<std::size_t>(le(d, e + 2, 2));
    entry.version = le(d, e + 4, 8);
    if (name >= d.size()) return fail("an entry's name lies outside the file");
    // The search is limited to the bytes left, so an unterminated name cannot lead past the data.
    const void* nul = std::memchr(d.data() + name, 0, d.size() - name);
    if (!nul) return fail("an entry's name is not terminated inside the file");
    entry.name.assign(d.data() + name, static_cast<std::size_t>(static_cast<const char*>(nul) - (d.data() + name)));
    out->push_back(std::move(entry));
  }
  return true;
}

bool out_of_date(std::uint64_t recorded, std::uint64_t counter) {
  if (recorded != 0) return recorded != counter;
  return counter >= (1ull << 32);
}

}  // namespace kz::srtools
