#include "srtools/format/old_table.h"

#include <cstring>

#include "srtools/format/old_layout.h"

namespace kz::srtools {
namespace {

std::uint32_t u32(std::string_view d, std::size_t off) {
  std::uint32_t v;
  std::memcpy(&v, d.data() + off, 4);
  return v;
}

class Reader {
 public:
  explicit Reader(std::string* why) : why_(why) {}

  // Items may be shared by many rows: what is copied out is bounded as a whole, as a
  // new table file is.
  bool charge(std::size_t bytes) {
    if (bytes > budget_) return fail("the table's values are larger than a table file may hold");
    budget_ -= bytes;
    return true;
  }

  bool fail(const char* what) {
    if (why_) *why_ = what;
    return false;
  }

  // The item at `off` of the variable file: its bytes after the length word.
  bool item(std::string_view var, std::uint32_t off, std::string* out, std::size_t* start = nullptr) {
    if (off > var.size() || var.size() - off < 4) return fail("an item offset lies outside the variable file");
    std::uint32_t len = u32(var, off);
    if (len > var.size() - off - 4) return fail("an item runs past the end of the variable file");
    if (!charge(len)) return false;
    out->assign(var.data() + off + 4, len);
    if (start) *start = off;
    return true;
  }

  bool sd_definition(std::string_view var, std::uint32_t off, std::vector<OldSdField>* fields) {
    std::string bytes;
    if (!item(var, off, &bytes)) return false;
    // The item as it lies in the file: length word, four bytes, field count, fields.
    std::string whole = std::string(var.substr(off, 4)) + bytes;
    if (whole.size() < kSdItemFieldCount + 4) return fail("a structured-data definition is too short");
    std::uint32_t count = u32(whole, kSdItemFieldCount);
    if (count > kMaxOldSdFields) return fail("a structured-data definition has too many fields");
    std::size_t at = kSdItemFieldCount + 4;
    for (std::uint32_t f = 0; f < count; ++f) {
      if (whole.size() - at < 4) return fail("a structured-data definition runs past its item");
      OldSdField field;
      field.type = u32(whole, at);
      at += 4;
      const void* nul = std::memchr(whole.data() + at, 0, whole.size() - at);
      if (!nul) return fail("a structured-data field name is not terminated inside its item");
      std::size_t n = static_cast<std::size_t>(static_cast<const char*>(nul) - (whole.data() + at));
      field.name.assign(whole.data() + at, n);
      at += n + 1;
      fields->push_back(std::move(field));
    }
    return true;
  }

 private:
  std::string* why_;
  std::size_t budget_ = kMaxOldValueBytes;
};

std::string_view body(std::string_view file, bool layout1) {
  if (!layout1) return file;
  return file.size() < kLayout1Prefix ? std::string_view() : file.substr(kLayout1Prefix);
}

}  // namespace

std::string item_text(const std::string& item) {
  std::size_t nul = item.find('\0');
  return nul == std::string::npos ? item : item.substr(0, nul);
}

bool read_old_table(const OldFiles& files, bool layout1, OldTable* out, std::string* why) {
  Reader r(why);
  *out = OldTable{};
  for (std::string_view f : {files.state, files.columns, files.rows, files.variable})
    if (f.size() > kMaxOldFileBytes) return r.fail("a table file is larger than the tool reads");
  if (layout1)
    for (std::string_view f : {files.state, files.columns, files.rows, files.variable})
      if (f.size() < kLayout1Prefix) return r.fail("a table file is shorter than its prefix");
  std::string_view state = body(files.state, layout1), cols = body(files.columns, layout1),
                   rows = body(files.rows, layout1), var = body(files.variable, layout1);
  if (state.size() < kStateMinBytes) return r.fail("the state file is too short");
  std::uint32_t n = u32(state, kStateColumns), row_count = u32(state, kStateRows);
  std::memcpy(&out->change_counter, state.data() + kStateCounter, 8);
  out->key_column = u32(state, kStateKeyColumn);
  if (n == 0) return r.fail("the table has no columns");
  if (n > kMaxOldColumns) return r.fail("the table has more columns than a table may have");
  if (cols.size() / kColumnRecordBytes < n) return r.fail("the columns file is shorter than its columns");
  std::uint64_t row_bytes = static_cast<std::uint64_t>(n) * kRowSlotBytes;
  if (rows.size() / row_bytes < row_count) return r.fail("the rows file is shorter than its rows");

  for (std::uint32_t c = 0; c < n; ++c) {
    std::size_t rec = static_cast<std::size_t>(c) * kColumnRecordBytes;
    OldColumn col;
    const char* name = cols.data() + rec;
    const void* nul = std::memchr(name, 0, kColumnNameBytes);
    if (!nul) return r.fail("a column name is not terminated");
    col.name.assign(name, static_cast<std::size_t>(static_cast<const char*>(nul) - name));
    col.type = u32(cols, rec + kColumnType);
    col.qualifier = u32(cols, rec + kColumnQualifier);
    std::memcpy(col.fixed_default.data(), cols.data() + rec + kColumnDefault, 8);
    if (old_is_variable(col.type)) {
      col.fixed_default = {};
      if (!r.item(var, u32(cols, rec + kColumnDefault), &col.default_item)) return false;
    }
    if ((col.type == 11 || col.type == 22) && !r.sd_definition(var, u32(cols, rec + kColumnSdItem), &col.sd))
      return false;
    out->columns.push_back(std::move(col));
  }
  out->rows.reserve(row_count);
  for (std::uint32_t row = 0; row < row_count; ++row) {
    OldRow values;
    for (std::uint32_t c = 0; c < n; ++c) {
      std::size_t slot = static_cast<std::size_t>(row) * static_cast<std::size_t>(row_bytes) + c * kRowSlotBytes;
      if (old_is_variable(out->columns[c].type)) {
        std::string bytes;
        if (!r.item(var, u32(rows, slot), &bytes)) return false;
        values.push_back(std::move(bytes));
      } else {
        values.emplace_back(rows.data() + slot, kRowSlotBytes);
      }
    }
    out->rows.push_back(std::move(values));
  }
  return true;
}

}  // namespace kz::srtools
