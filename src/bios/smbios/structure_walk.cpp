/*
 * Cuts a structure table into views and reads fields and strings from them without copying: walk
 * asks structure_size for each extent, wraps those bytes in a StructureView and steps on. The
 * views point into the caller's table, which must outlive them and the strings they return.
 */
#include "bios/smbios/structure_walk.h"

#include <algorithm>

namespace smbios {

std::size_t StructureView::formatted_size() const { return std::min<std::size_t>(length(), bytes_.size()); }

std::uint8_t StructureView::byte(std::size_t off) const { return off < formatted_size() ? bytes_[off] : 0; }
std::uint16_t StructureView::word(std::size_t off) const {
  // A field that straddles the end of the formatted area keeps its low bytes and reads zero for
  // the rest.
  return static_cast<std::uint16_t>(byte(off) | byte(off + 1) << 8);
}
std::uint32_t StructureView::dword(std::size_t off) const {
  return static_cast<std::uint32_t>(word(off)) | static_cast<std::uint32_t>(word(off + 2)) << 16;
}
std::uint64_t StructureView::qword(std::size_t off) const {
  return static_cast<std::uint64_t>(dword(off)) | static_cast<std::uint64_t>(dword(off + 4)) << 32;
}

bool StructureView::no_strings() const { return raw(length()) == 0; }

std::optional<std::string_view> StructureView::string(unsigned k) const {
  if (k == 0) return std::nullopt;
  std::size_t pos = length();
  for (unsigned i = 1;; ++i) {
    if (pos >= bytes_.size()) return std::nullopt;
    std::size_t end = pos;
    while (end < bytes_.size() && bytes_[end] != 0) ++end;
    if (end >= bytes_.size()) return std::nullopt;  // cut off
    if (end == pos) return std::nullopt;            // the set's closing zero
    if (i == k) return std::string_view(reinterpret_cast<const char*>(bytes_.data() + pos), end - pos);
    pos = end + 1;
  }
}

std::size_t StructureView::string_count() const {
  std::size_t n = 0;
  while (string(static_cast<unsigned>(n + 1))) ++n;
  return n;
}

std::size_t structure_size(std::span<const std::uint8_t> table, std::size_t offset) {
  if (offset >= table.size() || table.size() - offset < 4) return 0;
  std::size_t len = table[offset + 1];
  if (len < 4) return 0;
  std::size_t i = offset + len;
  while (i + 1 < table.size()) {
    // With length 4 and the bytes 'A', 0, 0 after the header, the pair is found at 5 and 6 and the
    // size is 7.
    if (table[i] == 0 && table[i + 1] == 0) return i + 2 - offset;
    ++i;
  }
  return table.size() - offset;
}

std::vector<StructureView> walk(std::span<const std::uint8_t> table, std::size_t max_count, bool stop_at_end) {
  std::vector<StructureView> out;
  std::size_t off = 0;
  while (out.size() < max_count) {
    std::size_t n = structure_size(table, off);
    // Any size other than 0 is at least 4, so each turn moves forward and the walk ends.
    if (n == 0) break;
    out.emplace_back(table.subspan(off, n));
    off += n;
    if (stop_at_end && out.back().type() == 127) break;
  }
  return out;
}

}  // namespace smbios
