/*
 * Decodes the bytes of a table file into a TableImage, refusing the file at the first rule it
 * breaks. The byte order is settled first, because every later number is read through it. One walk
 * then checks the bounds of all records and finds the last commit; after that the metadata is
 * decoded, the delete records are gathered, and the remaining rows are decoded with the column
 * types just read. Records behind the last commit add nothing to the image, yet a malformed header
 * among them still makes the file unreadable.
 */
#include "platform/kz_sr/table_file_reader.h"

#include <cstring>
#include <set>

#include "platform/kz_sr/table_file.h"
#include "platform/kz_sr/value_codec.h"

namespace kz::sr {

int TableImage::column_index(const std::string& name) const {
  for (std::size_t i = 0; i < columns.size(); ++i)
    if (columns[i].name == name) return static_cast<int>(i);
  return -1;
}

namespace {

// Borrows the file's bytes, so they must outlive run(); cells and names are copies. Meant for one
// run() per object, on an empty image.
class Reader {
 public:
  Reader(std::string_view data, std::string* why) : d_(data), why_(why) {}

  bool run(TableImage* out) {
    // These 28 bytes cover the reads at offsets 8 and 12, which happen before any record length
    // has been checked.
    if (d_.size() < kHeaderBytes + 16) return fail("the file is empty or shorter than a metadata record");
    if (d_.size() > kMaxFileBytes) return fail("the file is larger than the registry allows");
    // The byte order comes from the metadata record, so read its flag first.
    std::uint32_t order;
    // Copied raw instead of through u32(), which depends on swap_ and that is not known yet.
    std::memcpy(&order, d_.data() + 12, 4);
    // 0 reads the same in both orders (a little-endian writer); 1 marks a big-endian one.
    bool file_big_endian;
    if (order == 0) file_big_endian = false;
    else if (order == 1 || order == 0x01000000u) file_big_endian = true;
    else return fail("the byte-order word of the metadata record is not valid");
    // Example: a big-endian file on a little-endian host stores 00 00 00 01, read raw as
    // 0x01000000; file_big_endian is true, host_order() is 0, so swap_ becomes true.
    swap_ = file_big_endian != (host_order() == 1);
    if (u32(8) != static_cast<std::uint32_t>(kRecordMetadata)) return fail("the first record is not a metadata record");

    // First walk: find every record and the last commit record.
    struct Rec {
      std::size_t off, len;
      std::int32_t type;
    };
    std::vector<Rec> recs;
    std::size_t off = 0, last_commit = SIZE_MAX;
    while (off < d_.size()) {
      if (d_.size() - off < kHeaderBytes) return fail("a record header runs past the end of the file");
      std::uint32_t len = u32(off);
      std::int32_t type = static_cast<std::int32_t>(u32(off + 8));
      // The lower bound also makes the walk end: off grows by at least 12 each time. The upper
      // bound compares with the bytes left, so the walk stops exactly at the end of the data.
      if (len < kHeaderBytes || len > d_.size() - off) return fail("a record length is out of bounds");
      switch (type) {
        case kRecordUnused: break;
        case kRecordMetadata: if (off != 0) return fail("a second metadata record"); break;
        case kRecordRow: if (len < kRowFixedBytes) return fail("a row record is too short"); break;
        case kRecordDelete: if (len < 16) return fail("a delete record is too short"); break;
        case kRecordCommit: if (len < kCommitBytes) return fail("a commit record is too short"); break;
        default: return fail("a record has an unknown type");
      }
      // Taken before the push, so it is the index this commit record is about to get in recs.
      if (type == kRecordCommit) last_commit = recs.size();
      recs.push_back({off, len, type});
      off += len;
    }
    if (last_commit == SIZE_MAX) return fail("the table has no commit record");

    if (!metadata(recs[0].len, out)) return false;

    // Deletes are collected over the whole committed range before any row is decoded, because a
    // delete record may stand behind the row it names. An offset that matches no row record has no
    // effect.
    std::set<std::size_t> deleted;
    for (std::size_t i = 0; i <= last_commit; ++i) {
      if (recs[i].type != kRecordDelete) continue;
      std::size_t o = recs[i].off;
      std::uint32_t count = u32(o + 12);
      // Dividing avoids an overflow in 4 * count. A record of 24 bytes has room for (24 - 16) / 4
      // = 2 offsets.
      if (count > (recs[i].len - 16) / 4) return fail("a delete record's count is out of bounds");
      for (std::uint32_t k = 0; k < count; ++k) deleted.insert(u32(o + 16 + 4 * k));
    }
    for (std::size_t i = 0; i <= last_commit; ++i) {
      const Rec& r = recs[i];
      // Each commit overwrites the counter, so the last one decides.
      if (r.type == kRecordCommit) {
        std::uint64_t tcc;
        std::memcpy(&tcc, d_.data() + r.off + 16, 8);
        out->change_counter = swap_ ? __builtin_bswap64(tcc) : tcc;
      }
      // A deleted row is not decoded: bad values in it do not fail the file, and it does not count
      // towards kMaxRows.
      if (r.type != kRecordRow || deleted.count(r.off)) continue;
      if (out->rows.size() >= kMaxRows) return fail("the table has more rows than the registry allows");
      std::vector<Cell> row;
      if (!row_record(r.off, r.len, out->columns, &row)) return false;
      out->rows.push_back(std::move(row));
    }
    return true;
  }

 private:
  static std::uint32_t host_order() {
    std::uint32_t one = 1;
    unsigned char b;
    std::memcpy(&b, &one, 1);
    return b == 1 ? 0 : 1;
  }

  // Does no bounds check; the caller must have shown that off + 4 lies inside the data. The copy
  // is needed because records have no padding and numbers may be unaligned.
  std::uint32_t u32(std::size_t off) const {
    std::uint32_t v;
    std::memcpy(&v, d_.data() + off, 4);
    return swap_ ? __builtin_bswap32(v) : v;
  }

  bool fail(const char* what) {
    if (why_) *why_ = what;
    return false;
  }

  // The NUL-terminated text at `off` of an area [base, base + size); false when no
  // terminator lies inside the area.
  bool text_at(std::size_t base, std::size_t size, std::size_t off, std::string* out, std::size_t* end = nullptr) {
    // On success *end is the offset just past the terminator, relative to the area and at most
    // size, so a caller can compute size - *end without wrapping.
    if (off >= size) return false;
    const char* p = d_.data() + base + off;
    const void* nul = std::memchr(p, 0, size - off);
    if (!nul) return false;
    std::size_t n = static_cast<std::size_t>(static_cast<const char*>(nul) - p);
    out->assign(p, n);
    if (end) *end = off + n + 1;
    return true;
  }

  // Reads an anchored value of `type` from the area [base, base + size).
  bool anchored(std::size_t slot_off, std::size_t base, std::size_t size, std::uint32_t type, Cell* cell) {
    std::uint32_t aoff = u32(slot_off), alen = u32(slot_off + 4);
    // A length of 0 leaves the cell empty, and its offset is not looked at.
    if (alen == 0) return true;
    // Written as a subtraction so that aoff + alen cannot wrap. In an area of 16 bytes, offset 12
    // with length 4 passes and length 5 is refused.
    if (aoff > size || alen > size - aoff) return fail("a value's anchor points outside its record");
    cell->bytes.assign(d_.data() + base + aoff, alen);
    if (!normalise_value(type, cell->bytes, swap_)) return fail("a stored value is not valid for its column's type");
    return true;
  }

  bool fixed(std::size_t slot_off, std::uint32_t type, Cell* cell) {
    std::memcpy(cell->slot.data(), d_.data() + slot_off, 8);
    if (swap_) swap_slot(type, cell->slot);
    return true;
  }

  bool metadata(std::size_t len, TableImage* out) {
    if (len < kMetadataFixedBytes) return fail("the metadata record is too short");
    if (u32(16) != kFormatVersion) return fail("the table file has an unknown format version");
    std::uint32_t cols = u32(20), vcols = u32(24);
    if (cols > kMaxColumns) return fail("the table has more columns than the registry allows");
    // Keeps size below from wrapping. A record of 100 bytes holds at most (100 - 28) / 28 = 2
    // descriptors.
    if (cols > (len - kMetadataFixedBytes) / kDescriptorBytes) return fail("the column descriptors run past the metadata record");
    std::size_t base = kMetadataFixedBytes + static_cast<std::size_t>(cols) * kDescriptorBytes;
    std::size_t size = len - base;
    std::uint32_t var_count = 0;
    std::set<std::string> names;
    for (std::uint32_t c = 0; c < cols; ++c) {
      std::size_t d = kMetadataFixedBytes + static_cast<std::size_t>(c) * kDescriptorBytes;
      Column col;
      col.type = u32(d + 4);
      col.qualifier = u32(d + 8);
      col.properties = static_cast<std::int32_t>(u32(d + 12));
      if (col.type < 2 || col.type > 22) return fail("a column has an unknown data type");
      if (col.qualifier > 4) return fail("a column has an unknown qualifier");
      if (!text_at(base, size, u32(d), &col.name) || col.name.empty() || col.name.size() > kMaxNameBytes)
        return fail("a column name is missing or runs past the metadata record");
      // Unique names make the first hit of column_index() the only one.
      if (!names.insert(col.name).second) return fail("two columns have the same name");
      if (col.type == KZ_SD_PTR || col.type == KZ_SD_PTR_ARRAY) {
        std::size_t at = u32(d + 16);
        if (at > size || size - at < 4) return fail("a structured-data definition runs past the metadata record");
        std::uint32_t n = u32(base + at);
        if (n > kMaxSdFields) return fail("a structured-data definition has too many fields");
        at += 4;
        // text_at moves at past each name to the next field. With the definition at 10 and one
        // field "ab", the type is read at 14, the name at 18, and at ends as 21.
        for (std::uint32_t f = 0; f < n; ++f) {
          if (size - at < 4) return fail("a structured-data definition runs past the metadata record");
          SdField field;
          field.type = u32(base + at);
          if (!text_at(base, size, at + 4, &field.name, &at)) return fail("a structured-data field name is not terminated");
          col.sd.push_back(std::move(field));
        }
      }
      if (is_fixed_type(col.type)) {
        fixed(d + 20, col.type, &col.dflt);
      } else {
        ++var_count;
        if (!anchored(d + 20, base, size, col.type, &col.dflt)) return false;
      }
      out->columns.push_back(std::move(col));
    }
    if (var_count != vcols) return fail("the count of variable-length columns does not match the columns");
    return true;
  }

  // Expects len to be at least kRowFixedBytes, which the walk in run() has checked. With 3 columns
  // and a length of 60, the slots take 24 bytes, the indirect area starts at off + 40 and has 20
  // bytes.
  bool row_record(std::size_t off, std::size_t len, const std::vector<Column>& cols, std::vector<Cell>* row) {
    std::size_t slots = static_cast<std::size_t>(cols.size()) * kSlotBytes;
    if (len - kRowFixedBytes < slots) return fail("a row record is shorter than its columns");
    std::size_t base = off + kRowFixedBytes + slots, size = len - kRowFixedBytes - slots;
    row->resize(cols.size());
    for (std::size_t c = 0; c < cols.size(); ++c) {
      std::size_t s = off + kRowFixedBytes + c * kSlotBytes;
      if (is_fixed_type(cols[c].type)) fixed(s, cols[c].type, &(*row)[c]);
      else if (!anchored(s, base, size, cols[c].type, &(*row)[c])) return false;
    }
    return true;
  }

  std::string_view d_;
  std::string* why_;
  bool swap_ = false;
};

}  // namespace

// On false, *out may already hold some columns and rows and must not be used.
bool read_table_file(std::string_view data, TableImage* out, std::string* why) {
  *out = TableImage{};
  Reader r(data, why);
  return r.run(out);
}

}  // namespace kz::sr
