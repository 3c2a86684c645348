/*
 * Lays out a table in memory as one byte string per record and does no file I/O. build_new_table
 * fixes the column order once and uses it for both the descriptors and the rows, so that they
 * agree. Variable defaults and row values sit in an area at the end of their record and are found
 * by offset and length. The metadata length is kept beside its record until new_table_bytes, or a
 * caller writing the records itself, puts it in place.
 */
#include "srtools/format/upgrade_writer.h"

#include <cstring>
#include <limits>

#include "platform/kz_sr/table_file.h"
#include "srtools/format/old_layout.h"

namespace kz::srtools {
namespace {

void put32(std::string& out, std::uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }

// 0 on a little-endian machine, where the low byte of 1 comes first in memory, otherwise 1.
std::uint32_t host_order() {
  std::uint32_t one = 1;
  unsigned char b;
  std::memcpy(&b, &one, 1);
  return b == 1 ? 0 : 1;
}

std::uint32_t new_qualifier(std::uint32_t q) { return q == 1 ? 2 : q == 2 ? 1 : q; }

bool fits(std::size_t n) { return n <= std::numeric_limits<std::uint32_t>::max(); }

void header(std::string& out, std::uint32_t length, std::int32_t type) {
  put32(out, length);
  put32(out, 0);
  put32(out, static_cast<std::uint32_t>(type));
}

}  // namespace

// With 5 columns, key 3 gives 3, 1, 2, 4, while key 0 or 5 gives 1, 2, 3, 4.
std::vector<std::uint32_t> new_column_order(std::uint32_t columns, std::uint32_t key) {
  std::vector<std::uint32_t> order;
  bool key_first = key >= 1 && key < columns;
  if (key_first) order.push_back(key);
  for (std::uint32_t c = 1; c < columns; ++c)
    if (!key_first || c != key) order.push_back(c);
  return order;
}

// After a false return *out may hold part of the table and must not be used.
bool build_new_table(const OldTable& t, NewTableFile* out, std::string* why) {
  *out = NewTableFile{};
  auto fail = [&](const char* what) {
    if (why) *why = what;
    return false;
  };
  const auto order = new_column_order(static_cast<std::uint32_t>(t.columns.size()), t.key_column);
  std::uint32_t vcols = 0;
  // Names follow all the defaults, so this total is needed before the first name offset is
  // written: with 10 bytes of defaults the first name is at 10.
  std::size_t defaults = 0;
  for (std::uint32_t c : order) {
    if (!old_is_variable(t.columns[c].type)) continue;
    ++vcols;
    defaults += t.columns[c].default_item.size();
  }

  // Metadata: fixed part, descriptors, then the indirect area (defaults, then names
  // and definitions).
  std::string& m = out->metadata;
  header(m, 0, kz::sr::kRecordMetadata);
  put32(m, host_order());
  put32(m, kz::sr::kFormatVersion);
  put32(m, static_cast<std::uint32_t>(order.size()));
  put32(m, vcols);
  std::string area_defaults, area_names;
  for (std::uint32_t c : order) {
    const OldColumn& col = t.columns[c];
    std::size_t name_off = defaults + area_names.size();
    area_names += col.name;
    area_names.push_back('\0');
    std::size_t sd_off = 0;
    if (col.type == 11 || col.type == 22) {
      sd_off = defaults + area_names.size();
      put32(area_names, static_cast<std::uint32_t>(col.sd.size()));
      for (const OldSdField& f : col.sd) {
        put32(area_names, f.type);
        area_names += f.name;
        area_names.push_back('\0');
      }
    }
    if (!fits(name_off) || !fits(sd_off)) return fail("the table's metadata is larger than a record may be");
    put32(m, static_cast<std::uint32_t>(name_off));
    put32(m, col.type);
    put32(m, new_qualifier(col.qualifier));
    put32(m, 0);
    put32(m, static_cast<std::uint32_t>(sd_off));
    // Either branch adds 8 bytes, which keeps every descriptor at 28 bytes whatever its type.
    if (old_is_variable(col.type)) {
      put32(m, static_cast<std::uint32_t>(area_defaults.size()));
      put32(m, static_cast<std::uint32_t>(col.default_item.size()));
      area_defaults += col.default_item;
    } else {
      m.append(reinterpret_cast<const char*>(col.fixed_default.data()), 8);
    }
  }
  m += area_defaults;
  m += area_names;
  // This also covers the default offsets narrowed above, since none can exceed the size of the
  // whole record.
  if (!fits(m.size())) return fail("the table's metadata is larger than a record may be");
  out->metadata_length = static_cast<std::uint32_t>(m.size());

  for (const OldRow& row : t.rows) {
    std::string r, data;
    header(r, 0, kz::sr::kRecordRow);
    put32(r, 0);  // rep
    for (std::uint32_t c : order) {
      if (old_is_variable(t.columns[c].type)) {
        if (!fits(data.size())) return fail("a row is larger than a record may be");
        // Offsets count from the start of this row's data, not of the record: items of 5 and 3
        // bytes give (0, 5) and (5, 3).
        put32(r, static_cast<std::uint32_t>(data.size()));
        put32(r, static_cast<std::uint32_t>(row[c].size()));
        data += row[c];
      } else {
        r += row[c];
      }
    }
    r += data;
    if (!fits(r.size())) return fail("a row is larger than a record may be");
    std::uint32_t len = static_cast<std::uint32_t>(r.size());
    // The length is known only now and replaces the 0 that header() wrote.
    std::memcpy(&r[0], &len, 4);
    out->rows.push_back(std::move(r));
  }

  header(out->commit, kz::sr::kCommitBytes, kz::sr::kRecordCommit);
  put32(out->commit, kz::sr::kCommitCml);
  out->commit.append(reinterpret_cast<const char*>(&t.change_counter), 8);
  return true;
}

std::string new_table_bytes(const NewTableFile& f) {
  std::string out = f.metadata;
  // Patches the copy, so f keeps its 0 length word; the metadata must already hold its header.
  std::memcpy(&out[0], &f.metadata_length, 4);
  for (const std::string& r : f.rows) out += r;
  out += f.commit;
  return out;
}

}  // namespace kz::srtools
