/*
 * Serialises a TableImage into the bytes of a complete table file: the metadata record, one record
 * per row in image order, then a single commit record. Numbers go out in host order, which the
 * byte-order word declares. Lengths and offsets are patched in once the sizes are known, and
 * positions are kept as offsets because the string may reallocate as it grows.
 */
#include "platform/kz_sr/table_file_writer.h"

#include <cstring>

#include "platform/kz_sr/table_file.h"

namespace kz::sr {
namespace {

void put32(std::string& out, std::uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }
// Overwrites four bytes that must already exist; it does not extend the string.
void set32(std::string& out, std::size_t at, std::uint32_t v) { std::memcpy(&out[at], &v, 4); }

std::uint32_t host_order() {
  std::uint32_t one = 1;
  unsigned char b;
  std::memcpy(&b, &one, 1);
  return b == 1 ? 0 : 1;
}

void header(std::string& out, std::int32_t type) {
  put32(out, 0);  // length, set when the record is complete
  put32(out, 0);
  put32(out, static_cast<std::uint32_t>(type));
}

}  // namespace

// Each row must have at least as many cells as there are columns, since cells are indexed by
// column.
std::string write_table_file(const TableImage& image) {
  std::string out;
  const auto& cols = image.columns;

  // Metadata: fixed part and descriptors first, anchors and offsets filled in below.
  header(out, kRecordMetadata);
  put32(out, host_order());
  put32(out, kFormatVersion);
  put32(out, static_cast<std::uint32_t>(cols.size()));
  std::uint32_t vcols = 0;
  for (const auto& c : cols) vcols += is_fixed_type(c.type) ? 0 : 1;
  put32(out, vcols);
  std::size_t desc = out.size();
  // The zero fill stays as the definition offset of columns that have no structured data.
  out.append(cols.size() * kDescriptorBytes, '\0');
  std::size_t base = out.size();
  std::string area;
  // A separate pass, because the format puts all defaults before the first name. Defaults of 5 and
  // 3 bytes get the anchors {0, 5} and {5, 3}, and the first name starts at 8.
  for (std::size_t i = 0; i < cols.size(); ++i) {
    std::size_t d = desc + i * kDescriptorBytes;
    if (is_fixed_type(cols[i].type)) {
      std::memcpy(&out[d + 20], cols[i].dflt.slot.data(), 8);
    } else {
      set32(out, d + 20, cols[i].dflt.bytes.empty() ? 0 : static_cast<std::uint32_t>(area.size()));
      set32(out, d + 24, static_cast<std::uint32_t>(cols[i].dflt.bytes.size()));
      area += cols[i].dflt.bytes;
    }
  }
  for (std::size_t i = 0; i < cols.size(); ++i) {
    std::size_t d = desc + i * kDescriptorBytes;
    set32(out, d, static_cast<std::uint32_t>(area.size()));
    set32(out, d + 4, cols[i].type);
    set32(out, d + 8, cols[i].qualifier);
    set32(out, d + 12, static_cast<std::uint32_t>(cols[i].properties));
    area += cols[i].name;
    area.push_back('\0');
    if (cols[i].type == 11 || cols[i].type == 22) {
      set32(out, d + 16, static_cast<std::uint32_t>(area.size()));
      put32(area, static_cast<std::uint32_t>(cols[i].sd.size()));
      for (const auto& f : cols[i].sd) {
        put32(area, f.type);
        area += f.name;
        area.push_back('\0');
      }
    }
  }
  out += area;
  (void)base;
  set32(out, 0, static_cast<std::uint32_t>(out.size()));

  for (const auto& row : image.rows) {
    std::size_t start = out.size();
    header(out, kRecordRow);
    put32(out, 0);  // rep
    std::size_t slots = out.size();
    out.append(cols.size() * kSlotBytes, '\0');
    std::string data;
    for (std::size_t c = 0; c < cols.size(); ++c) {
      std::size_t s = slots + c * kSlotBytes;
      const Cell& cell = row[c];
      if (is_fixed_type(cols[c].type)) {
        std::memcpy(&out[s], cell.slot.data(), 8);
      } else if (!cell.bytes.empty()) {
        set32(out, s, static_cast<std::uint32_t>(data.size()));
        set32(out, s + 4, static_cast<std::uint32_t>(cell.bytes.size()));
        data += cell.bytes;
      }
    }
    out += data;
    // Two variable cells of 4 and 6 bytes give 16 + 16 + 10 = 42; the next record follows
    // unpadded.
    set32(out, start, static_cast<std::uint32_t>(out.size() - start));
  }

  // Written even for a table without rows, as the reader refuses a file without a commit. The
  // counter goes out as it stands, so the caller must have raised it beforehand.
  std::size_t commit = out.size();
  header(out, kRecordCommit);
  put32(out, kCommitCml);
  out.append(reinterpret_cast<const char*>(&image.change_counter), 8);
  set32(out, commit, kCommitBytes);
  return out;
}

}  // namespace kz::sr
