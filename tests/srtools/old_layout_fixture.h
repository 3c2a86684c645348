// Writes registry directories in the two older layouts, for the migration tool's
// tests and fuzz seeds: a topology table listing the tables, and each table's state,
// columns, rows and variable files (layout 1 with a 16-byte prefix on each file,
// layout 2 with two copies and a key file choosing one).
#pragma once

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace kz::test {

struct OldColumnSpec {
  OldColumnSpec(std::string n, std::uint32_t t = 2, std::uint32_t q = 2, std::uint64_t fixed = 0, std::string item = {},
                std::vector<std::pair<std::uint32_t, std::string>> fields = {})
      : name(std::move(n)), type(t), qualifier(q), fixed_default(fixed), default_item(std::move(item)),
        sd(std::move(fields)) {}
  std::string name;
  std::uint32_t type, qualifier;
  std::uint64_t fixed_default;  // types below 8
  std::string default_item;     // types 8 and above: the item's bytes
  std::vector<std::pair<std::uint32_t, std::string>> sd;  // types 11 and 22
};

// A row value: the 8 bytes of a fixed type, or an item's bytes.
struct OldValue {
  std::uint64_t fixed = 0;
  std::string item;
};

struct OldTableSpec {
  std::vector<OldColumnSpec> columns;
  std::vector<std::vector<OldValue>> rows;
  std::uint64_t counter = 0;
  std::uint32_t key = 1;
};

struct OldTableFiles {
  std::string state, columns, rows, variable;
};

inline void put32(std::string& s, std::uint32_t v) { s.append(reinterpret_cast<const char*>(&v), 4); }
inline void put64(std::string& s, std::uint64_t v) { s.append(reinterpret_cast<const char*>(&v), 8); }

// The four files' bodies (no prefix).
inline OldTableFiles old_table_files(const OldTableSpec& t) {
  OldTableFiles f;
  f.variable = std::string(8, '\0');  // items do not start at 0, so offsets are not all 0
  auto item = [&](const std::string& bytes) {
    std::uint32_t off = static_cast<std::uint32_t>(f.variable.size());
    put32(f.variable, static_cast<std::uint32_t>(bytes.size()));
    f.variable += bytes;
    return off;
  };
  f.state = std::string(8, '\0');
  put32(f.state, static_cast<std::uint32_t>(t.columns.size()));
  put32(f.state, static_cast<std::uint32_t>(t.rows.size()));
  put64(f.state, t.counter);
  f.state.append(12, '\0');
  put32(f.state, t.key);
  f.state.append(8, '\0');
  for (const auto& c : t.columns) {
    std::string rec(280, '\0');
    std::memcpy(&rec[0], c.name.data(), c.name.size());
    std::memcpy(&rec[256], &c.type, 4);
    std::memcpy(&rec[260], &c.qualifier, 4);
    if (c.type >= 8) {
      std::uint32_t off = item(c.default_item);
      std::memcpy(&rec[264], &off, 4);
    } else {
      std::memcpy(&rec[264], &c.fixed_default, 8);
    }
    if (c.type == 11 || c.type == 22) {
      std::string def(4, 'p');  // four bytes before the field count
      put32(def, static_cast<std::uint32_t>(c.sd.size()));
      for (const auto& [type, name] : c.sd) {
        put32(def, type);
        def += name;
        def.push_back('\0');
      }
      std::uint32_t off = item(def);
      std::memcpy(&rec[272], &off, 4);
    }
    f.columns += rec;
  }
  for (const auto& row : t.rows)
    for (std::size_t c = 0; c < t.columns.size(); ++c) {
      if (t.columns[c].type >= 8) {
        std::uint32_t off = item(row[c].item);
        put32(f.rows, off);
        put32(f.rows, 0);
      } else {
        put64(f.rows, row[c].fixed);
      }
    }
  return f;
}

inline void write_file(const std::filesystem::path& p, const std::string& bytes) {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

// Writes `t` at base (a path without suffixes) in `layout` (1 or 2). Layout 2 writes
// the chosen copy (key byte `copy`) and a damaged other copy, which must not be read.
inline void write_old_table(const std::filesystem::path& base, const OldTableSpec& t, int layout, int copy = 1) {
  OldTableFiles f = old_table_files(t);
  const char* names[] = {".state", ".columns", ".rows", ".variable"};
  const std::string* bodies[] = {&f.state, &f.columns, &f.rows, &f.variable};
  for (int i = 0; i < 4; ++i) {
    std::string p = base.string() + names[i];
    if (layout == 1) {
      write_file(p, std::string("layout-1 prefix.") + *bodies[i]);
    } else {
      write_file(p + (copy ? ".1" : ".0"), *bodies[i]);
      write_file(p + (copy ? ".0" : ".1"), std::string(3, '\xff'));
    }
  }
  if (layout == 2) write_file(base.string() + ".key", std::string(1, static_cast<char>(copy ? 7 : 0)));
}

inline std::string text_item(const std::string& s) { return s + std::string(1, '\0'); }

// The topology table of an older directory: one row per (table path, kind, directory).
struct TopologyEntry {
  std::string path;
  std::int32_t kind = 1;
  std::string dir;
};
inline void write_topology(const std::filesystem::path& old_dir, const std::vector<TopologyEntry>& entries, int layout) {
  OldTableSpec t;
  t.columns = {{"Id", 2, 3}, {"Path", 8, 2, 0, text_item("")}, {"Kind", 2, 2}, {"Spare", 2, 2},
               {"Dir", 8, 2, 0, text_item("")}};
  t.key = 0;
  std::int32_t id = 0;
  for (const auto& e : entries) {
    std::vector<OldValue> row(5);
    row[0].fixed = static_cast<std::uint32_t>(++id);
    row[1].item = text_item(e.path);
    row[2].fixed = static_cast<std::uint32_t>(e.kind);
    row[4].item = text_item(e.dir);
    t.rows.push_back(row);
  }
  write_old_table(old_dir / "Metadata" / "TopologyTable", t, layout);
}

}  // namespace kz::test
