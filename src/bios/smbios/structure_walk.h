// SMBIOS structures inside a copy of the structure table, every read bounded
// by the table. A structure: byte 0 type, byte 1 length L of the formatted
// area, word 2 handle, the rest of the formatted area, then its strings
// (zero-terminated, numbered from 1), the set ended by an extra zero byte; a
// structure without strings ends in two zero bytes after the formatted area.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace smbios {

// One structure: the bytes from its start to the start of the next one (or
// to the end of the table when its string set is cut off).
class StructureView {
 public:
  StructureView() = default;
  explicit StructureView(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::span<const std::uint8_t> bytes() const { return bytes_; }
  std::size_t size() const { return bytes_.size(); }
  std::uint8_t type() const { return raw(0); }
  std::uint8_t length() const { return raw(1); }
  std::uint16_t handle() const { return static_cast<std::uint16_t>(raw(2) | raw(3) << 8); }
  // Bytes of the formatted area present in the table.
  std::size_t formatted_size() const;

  // Fields of the formatted area; a field past it (or past the table) reads 0.
  std::uint8_t byte(std::size_t off) const;
  std::uint16_t word(std::size_t off) const;
  std::uint32_t dword(std::size_t off) const;
  std::uint64_t qword(std::size_t off) const;

  // True when the string set is empty (its first byte is zero).
  bool no_strings() const;
  // String number k (from 1); nothing for 0, past the last string, or when
  // the set is cut off before it ends.
  std::optional<std::string_view> string(unsigned k) const;
  std::size_t string_count() const;

 private:
  std::uint8_t raw(std::size_t off) const { return off < bytes_.size() ? bytes_[off] : 0; }
  std::span<const std::uint8_t> bytes_;
};

// Bytes from offset to the next structure: the formatted length, then up to
// and including the first pair of zero bytes at or after it; the rest of the
// table when there is no such pair. 0 when offset leaves no room for a header
// or the formatted length is below 4 (the walk cannot go on).
std::size_t structure_size(std::span<const std::uint8_t> table, std::size_t offset);

// The structures of the table in order, at most max_count of them; the walk
// also ends where structure_size gives 0 and, when stop_at_end is set, after
// an end-of-table structure (type 127).
std::vector<StructureView> walk(std::span<const std::uint8_t> table, std::size_t max_count,
                                bool stop_at_end = false);

}  // namespace smbios
