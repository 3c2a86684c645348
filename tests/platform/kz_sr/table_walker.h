// An independent reader of the registry table file layout, written from the layout
// alone (not from the library), the way the raw dump tool walks a file: record headers,
// the metadata record's descriptors and names, row slots and anchors, commit records.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kz::test {

struct WalkedColumn {
  std::string name;
  std::uint32_t type = 0, qualifier = 0;
};

struct WalkedTable {
  bool ok = false;
  std::string error;
  std::uint32_t end = 0, version = 0, cols = 0, vcols = 0;
  std::vector<WalkedColumn> columns;
  // Per row, per column: the 8-byte slot, and for variable columns the anchored bytes.
  std::vector<std::vector<std::string>> rows;
  std::vector<std::uint64_t> commits;
  unsigned metadata_records = 0, row_records = 0, other_records = 0;
};

inline WalkedTable walk_table(const std::string& f) {
  WalkedTable t;
  auto u32 = [&](std::size_t o) {
    std::uint32_t v;
    std::memcpy(&v, f.data() + o, 4);
    return v;
  };
  std::size_t off = 0;
  std::size_t meta_len = 0;
  while (off < f.size()) {
    if (f.size() - off < 12) return t.error = "short header", t;
    std::uint32_t len = u32(off);
    std::int32_t type = static_cast<std::int32_t>(u32(off + 8));
    if (len < 12 || len > f.size() - off) return t.error = "bad record length at " + std::to_string(off), t;
    if (u32(off + 4) != 0) return t.error = "second header word not 0", t;
    if (type == 1) {
      if (off != 0) return t.error = "metadata not first", t;
      ++t.metadata_records;
      meta_len = len;
      t.end = u32(12);
      t.version = u32(16);
      t.cols = u32(20);
      t.vcols = u32(24);
      std::size_t area = 28 + 28 * static_cast<std::size_t>(t.cols);
      if (area > len) return t.error = "descriptors past metadata", t;
      for (std::uint32_t c = 0; c < t.cols; ++c) {
        std::size_t d = 28 + 28 * c;
        WalkedColumn col;
        std::size_t name = area + u32(d);
        if (name >= len) return t.error = "name offset out of metadata", t;
        col.name = std::string(f.data() + name, strnlen(f.data() + name, len - (name)));
        col.type = u32(d + 4);
        col.qualifier = u32(d + 8);
        t.columns.push_back(col);
      }
    } else if (type == 2) {
      ++t.row_records;
      if (t.columns.empty() && t.cols) return t.error = "row before metadata", t;
      std::size_t area = off + 16 + 8 * static_cast<std::size_t>(t.cols);
      if (area > off + len) return t.error = "row slots past record", t;
      std::vector<std::string> row;
      for (std::uint32_t c = 0; c < t.cols; ++c) {
        std::size_t s = off + 16 + 8 * c;
        if (t.columns[c].type < 8) {
          row.push_back(f.substr(s, 8));
        } else {
          std::uint32_t ao = u32(s), al = u32(s + 4);
          if (area + ao + al > off + len) return t.error = "anchor past row record", t;
          row.push_back(f.substr(area + ao, al));
        }
      }
      t.rows.push_back(row);
    } else if (type == -1) {
      if (len != 24) return t.error = "commit record not 24 bytes", t;
      std::uint64_t tcc;
      std::memcpy(&tcc, f.data() + off + 16, 8);
      t.commits.push_back(tcc);
    } else if (type == 0 || type == 3) {
      ++t.other_records;
    } else {
      return t.error = "invalid record type " + std::to_string(type), t;
    }
    off += len;
  }
  if (!meta_len) return t.error = "no metadata", t;
  t.ok = true;
  return t;
}

}  // namespace kz::test
