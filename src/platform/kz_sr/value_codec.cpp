/*
 * Converts values between the packed bytes a table holds, kz_value_t structures and text. Bytes
 * from a file go first through normalise_value, where check tests the lengths and puts numbers in
 * host order; bytes for a caller's value come from encode. build and text_of follow the stored
 * lengths without testing them, so they may only be given bytes from one of those two sources. All
 * four walk the same layout by recursion, so a change to the encoding has to be made in each.
 * Nothing is kept between calls.
 */
#include "platform/kz_sr/value_codec.h"

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kz::sr {
namespace {

// The type rules already end at depth 3: an array of structured data at 0, a structure at 1, an
// array inside it at 2 and that array's text at 3. The limit is a backstop for check and encode.
constexpr int kMaxDepth = 4;
constexpr std::uint32_t kMaxElements = 1u << 20;

std::uint32_t bswap32(std::uint32_t v) { return __builtin_bswap32(v); }

// Encoded fields are packed without padding, so p may be unaligned and is copied rather than
// dereferenced.
std::uint32_t get32(const unsigned char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

// Reads a u32 at p, converting it in place first when `swap` is set.
std::uint32_t take32(unsigned char* p, bool swap) {
  std::uint32_t v = get32(p);
  if (swap) {
    v = bswap32(v);
    std::memcpy(p, &v, 4);
  }
  return v;
}

void swap_bytes(unsigned char* p, int n) {
  for (int i = 0; i < n / 2; ++i) std::swap(p[i], p[n - 1 - i]);
}

bool is_value_type(std::uint32_t t) { return t >= 2 && t <= 22; }
// Element type of an array type: 13 gives 2 and 22 gives 11. The 0 for other types makes check and
// encode refuse them.
std::uint32_t base_type(std::uint32_t t) { return t >= 13 && t <= 22 ? t - 11 : 0; }

// Numbers are converted as they are met, because each length is needed in host order to find the
// next field. A false result can therefore leave p half converted, fit only to be dropped.
bool check(std::uint32_t type, unsigned char* p, std::size_t n, bool swap, int depth) {
  if (depth > kMaxDepth) return false;
  switch (type) {
    case KZ_CHAR_PTR: return n >= 1 && p[n - 1] == 0;
    case KZ_BINARY_PTR:
    case KZ_SBS_PTR: return n >= 4 && take32(p, swap) == n - 4;
    case KZ_RSRC_HANDLE_PTR:
      if (n != 20) return false;
      if (swap) {
        swap_bytes(p, 2);
        swap_bytes(p + 2, 2);
        for (int i = 0; i < 4; ++i) swap_bytes(p + 4 + 4 * i, 4);
      }
      return true;
    case KZ_SD_PTR: {
      if (n < 4) return false;
      std::uint32_t count = take32(p, swap);
      // Each element takes at least 8 bytes for its type and length, so 20 bytes hold at most (20
      // - 4) / 8 = 2. A larger count is refused before the loop.
      if (count > (n - 4) / 8) return false;
      std::size_t off = 4;
      for (std::uint32_t i = 0; i < count; ++i) {
        if (n - off < 8) return false;
        std::uint32_t t = take32(p + off, swap), len = take32(p + off + 4, swap);
        off += 8;
        if (!is_value_type(t) || t == KZ_SD_PTR || t == KZ_SD_PTR_ARRAY || len > n - off) return false;
        if (len) {
          if (is_fixed_type(t)) {
            if (len != 8) return false;
            if (swap) {
              std::array<unsigned char, 8> slot;
              std::memcpy(slot.data(), p + off, 8);
              swap_slot(t, slot);
              std::memcpy(p + off, slot.data(), 8);
            }
          } else if (!check(t, p + off, len, swap, depth + 1)) {
            return false;
          }
        }
        off += len;
      }
      // Bytes left over after the last element make the value invalid. A single element of a fixed
      // type fills exactly 4 + 8 + 8 = 20.
      return off == n;
    }
    default: {
      std::uint32_t bt = base_type(type);
      if (!bt || n < 4) return false;
      std::uint32_t count = take32(p, swap);
      if (count > (n - 4) / 4) return false;
      std::size_t off = 4;
      for (std::uint32_t i = 0; i < count; ++i) {
        if (n - off < 4) return false;
        std::uint32_t len = take32(p + off, swap);
        off += 4;
        if (len > n - off) return false;
        if (len) {
          if (is_fixed_type(bt)) {
            if (len != 8) return false;
            if (swap) {
              std::array<unsigned char, 8> slot;
              std::memcpy(slot.data(), p + off, 8);
              swap_slot(bt, slot);
              std::memcpy(p + off, slot.data(), 8);
            }
          } else if (!check(bt, p + off, len, swap, depth + 1)) {
            return false;
          }
        }
        off += len;
      }
      return off == n;
    }
  }
}

void put32(std::string& out, std::uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }

// A 32-bit value fills the first four bytes and the rest stay zero, so stray bytes in the caller's
// value cannot make equal cells compare unequal.
std::array<unsigned char, 8> slot_of(std::uint32_t type, const kz_value_t& v) {
  std::array<unsigned char, 8> s{};
  if (type == KZ_INT32 || type == KZ_UINT32 || type == KZ_FLOAT32) std::memcpy(s.data(), &v, 4);
  else std::memcpy(s.data(), &v, 8);
  return s;
}

// A null pointer appends nothing and succeeds, which is how "no value" is stored. An empty text
// still appends its NUL, and an empty structure or array its zero count, so they stay distinct
// from null. After false, out may hold a partial encoding.
bool encode(std::uint32_t type, const kz_value_t& v, std::string& out, int depth) {
  if (depth > kMaxDepth) return false;
  switch (type) {
    case KZ_CHAR_PTR: {
      if (!v.ptr_char) return true;
      std::size_t n = strnlen(v.ptr_char, kMaxValueBytes);
      if (n >= kMaxValueBytes) return false;
      out.append(v.ptr_char, n + 1);
      return true;
    }
    case KZ_BINARY_PTR:
    case KZ_SBS_PTR:
      if (!v.ptr_binary) return true;
      if (v.ptr_binary->length > kMaxValueBytes) return false;
      put32(out, v.ptr_binary->length);
      out.append(reinterpret_cast<const char*>(v.ptr_binary->data), v.ptr_binary->length);
      return true;
    case KZ_RSRC_HANDLE_PTR: {
      if (!v.ptr_rsrc_handle) return true;
      const kz_resource_handle_t& h = *v.ptr_rsrc_handle;
      out.append(reinterpret_cast<const char*>(&h.header), 2);
      out.append(reinterpret_cast<const char*>(&h.location), 2);
      for (std::uint32_t id : {h.id1, h.id2, h.id3, h.id4}) put32(out, id);
      return true;
    }
    case KZ_SD_PTR: {
      if (!v.ptr_sd) return true;
      const kz_structured_data_t& sd = *v.ptr_sd;
      if (sd.count > kMaxElements) return false;
      put32(out, sd.count);
      for (std::uint32_t i = 0; i < sd.count; ++i) {
        std::uint32_t t = sd.elements[i].type;
        if (!is_value_type(t) || t == KZ_SD_PTR || t == KZ_SD_PTR_ARRAY) return false;
        put32(out, t);
        // The length is known only once the element is encoded, so a zero is written here and
        // overwritten below. The place is kept as an index because appending may move the string's
        // memory. For the text "abc" the length becomes 4, counting the NUL.
        std::size_t at = out.size();
        put32(out, 0);
        if (is_fixed_type(t)) {
          auto s = slot_of(t, sd.elements[i].value);
          out.append(reinterpret_cast<const char*>(s.data()), 8);
        } else if (!encode(t, sd.elements[i].value, out, depth + 1)) {
          return false;
        }
        std::uint32_t len = static_cast<std::uint32_t>(out.size() - at - 4);
        std::memcpy(&out[at], &len, 4);
        // All nesting levels append to the same out, so this bounds the whole value so far and not
        // just this element.
        if (out.size() > kMaxValueBytes) return false;
      }
      return true;
    }
    default: {
      std::uint32_t bt = base_type(type);
      if (!bt) return false;
      if (!v.ptr_array) return true;
      const kz_array_t& a = *v.ptr_array;
      if (a.count > kMaxElements) return false;
      put32(out, a.count);
      for (std::uint32_t i = 0; i < a.count; ++i) {
        std::size_t at = out.size();
        put32(out, 0);
        if (is_fixed_type(bt)) {
          auto s = slot_of(bt, a.elements[i]);
          out.append(reinterpret_cast<const char*>(s.data()), 8);
        } else if (!encode(bt, a.elements[i], out, depth + 1)) {
          return false;
        }
        std::uint32_t len = static_cast<std::uint32_t>(out.size() - at - 4);
        std::memcpy(&out[at], &len, 4);
        if (out.size() > kMaxValueBytes) return false;
      }
      return true;
    }
  }
}

// Builds values into one block: the first pass (base == nullptr) only measures.
class Arena {
 public:
  explicit Arena(unsigned char* base) : base_(base) {}
  void* alloc(std::size_t n) {
    // Rounds up to a multiple of 8, so an object placed after 13 used bytes starts at 16. With
    // malloc's alignment of the block, each object is then aligned to 8.
    used_ = (used_ + 7) & ~std::size_t{7};
    void* p = base_ ? base_ + used_ : nullptr;
    used_ += n;
    return p;
  }
  std::size_t used() const { return used_; }
  bool writing() const { return base_ != nullptr; }

 private:
  unsigned char* base_;
  std::size_t used_ = 0;
};

// Both passes must request the same sizes in the same order, so allocation depends on the encoded
// bytes alone and only the stores are guarded by writing(). In the measuring pass the returned
// pointers are null and must not be used.
void* build(std::uint32_t type, const unsigned char* p, std::size_t n, Arena& a) {
  switch (type) {
    case KZ_CHAR_PTR: {
      auto* s = static_cast<char*>(a.alloc(n));
      if (a.writing()) std::memcpy(s, p, n);
      return s;
    }
    case KZ_BINARY_PTR:
    case KZ_SBS_PTR: {
      std::uint32_t len = get32(p);
      auto* b = static_cast<kz_binary_t*>(a.alloc(KZ_BINARY_SIZE(len)));
      if (a.writing()) {
        b->length = len;
        std::memcpy(b->data, p + 4, len);
      }
      return b;
    }
    case KZ_RSRC_HANDLE_PTR: {
      auto* h = static_cast<kz_resource_handle_t*>(a.alloc(sizeof(kz_resource_handle_t)));
      if (a.writing()) {
        std::memcpy(&h->header, p, 2);
        std::memcpy(&h->location, p + 2, 2);
        h->id1 = get32(p + 4);
        h->id2 = get32(p + 8);
        h->id3 = get32(p + 12);
        h->id4 = get32(p + 16);
      }
      return h;
    }
    case KZ_SD_PTR: {
      std::uint32_t count = get32(p);
      auto* sd = static_cast<kz_structured_data_t*>(a.alloc(KZ_SD_SIZE(count)));
      if (a.writing()) {
        std::memset(sd, 0, KZ_SD_SIZE(count));
        sd->count = count;
      }
      std::size_t off = 4;
      for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t t = get32(p + off), len = get32(p + off + 4);
        off += 8;
        // With length 0 this stays zero: a null pointer, or a plain 0 for a fixed type. Encoding
        // the result again writes a full slot, so an absent fixed element does not come back as
        // absent.
        kz_value_t v{};
        if (len && is_fixed_type(t)) std::memcpy(&v, p + off, 8);
        else if (len) v.ptr = build(t, p + off, len, a);
        if (a.writing()) {
          sd->elements[i].type = t;
          sd->elements[i].value = v;
        }
        off += len;
      }
      return sd;
    }
    default: {
      std::uint32_t bt = base_type(type);
      std::uint32_t count = get32(p);
      auto* arr = static_cast<kz_array_t*>(a.alloc(KZ_ARRAY_SIZE(count)));
      if (a.writing()) {
        std::memset(arr, 0, KZ_ARRAY_SIZE(count));
        arr->count = count;
      }
      std::size_t off = 4;
      for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t len = get32(p + off);
        off += 4;
        kz_value_t v{};
        if (len && is_fixed_type(bt)) std::memcpy(&v, p + off, 8);
        else if (len) v.ptr = build(bt, p + off, len, a);
        if (a.writing()) arr->elements[i] = v;
        off += len;
      }
      return arr;
    }
  }
}

void text_of(std::uint32_t type, const unsigned char* p, std::size_t n, std::string& out);

void slot_text(std::uint32_t type, const unsigned char* s, std::string& out) {
  kz_value_t v;
  std::memcpy(&v, s, 8);
  char buf[64];
  switch (type) {
    case KZ_INT32: std::snprintf(buf, sizeof buf, "%" PRId32, v.val_int32); break;
    case KZ_UINT32: std::snprintf(buf, sizeof buf, "%" PRIu32, v.val_uint32); break;
    case KZ_INT64: std::snprintf(buf, sizeof buf, "%" PRId64, v.val_int64); break;
    case KZ_UINT64: std::snprintf(buf, sizeof buf, "%" PRIu64, v.val_uint64); break;
    case KZ_FLOAT32: std::snprintf(buf, sizeof buf, "%f", static_cast<double>(v.val_float32)); break;
    default: std::snprintf(buf, sizeof buf, "%f", v.val_float64); break;
  }
  out += buf;
}

// An element without a value leaves a gap: a structure holding 1, nothing and abc prints as
// "[1,,abc]"; arrays use braces. Text is neither quoted nor escaped, so the result is for reading,
// not for parsing back.
void text_of(std::uint32_t type, const unsigned char* p, std::size_t n, std::string& out) {
  char buf[96];
  switch (type) {
    case KZ_CHAR_PTR: out.append(reinterpret_cast<const char*>(p), n - 1); return;
    case KZ_BINARY_PTR:
    case KZ_SBS_PTR:
      out += "0x";
      for (std::size_t i = 4; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", p[i]);
        out += buf;
      }
      return;
    case KZ_RSRC_HANDLE_PTR: {
      std::uint16_t h, l;
      std::memcpy(&h, p, 2);
      std::memcpy(&l, p + 2, 2);
      std::snprintf(buf, sizeof buf, "0x%04x 0x%04x 0x%08x 0x%08x 0x%08x 0x%08x", h, l, get32(p + 4), get32(p + 8),
                    get32(p + 12), get32(p + 16));
      out += buf;
      return;
    }
    case KZ_SD_PTR: {
      std::uint32_t count = get32(p);
      std::size_t off = 4;
      out += "[";
      for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t t = get32(p + off), len = get32(p + off + 4);
        off += 8;
        if (i) out += ",";
        if (len && is_fixed_type(t)) slot_text(t, p + off, out);
        else if (len) text_of(t, p + off, len, out);
        off += len;
      }
      out += "]";
      return;
    }
    default: {
      std::uint32_t bt = base_type(type), count = get32(p);
      std::size_t off = 4;
      out += "{";
      for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t len = get32(p + off);
        off += 4;
        if (i) out += ",";
        if (len && is_fixed_type(bt)) slot_text(bt, p + off, out);
        else if (len) text_of(bt, p + off, len, out);
        off += len;
      }
      out += "}";
    }
  }
}

}  // namespace

// A 32-bit number sits in the first four bytes whichever byte order wrote it; reversing all eight
// would move it to the last four.
void swap_slot(std::uint32_t type, std::array<unsigned char, 8>& slot) {
  if (type == KZ_INT32 || type == KZ_UINT32 || type == KZ_FLOAT32) swap_bytes(slot.data(), 4);
  else swap_bytes(slot.data(), 8);
}

// Serves the variable-length types: a fixed type with bytes is refused, since check has no case
// for it. Empty bytes mean no value and pass.
bool normalise_value(std::uint32_t type, std::string& bytes, bool swap) {
  if (bytes.empty()) return true;
  if (bytes.size() > kMaxValueBytes) return false;
  return check(type, reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), swap, 0);
}

// Resets the cell, then fills either the slot or the bytes, so the unused half is empty and cells
// can be compared whole. After false the bytes may be incomplete.
bool cell_from_value(std::uint32_t type, const kz_value_t& value, Cell* out) {
  *out = Cell{};
  if (is_fixed_type(type)) {
    out->slot = slot_of(type, value);
    return true;
  }
  if (!is_value_type(type)) return false;
  return encode(type, value, out->bytes, 0);
}

bool value_from_cell(std::uint32_t type, const Cell& cell, kz_value_t* out) {
  std::memset(out, 0, sizeof *out);
  if (is_fixed_type(type)) {
    std::memcpy(out, cell.slot.data(), 8);
    return true;
  }
  if (cell.bytes.empty()) return true;
  const auto* p = reinterpret_cast<const unsigned char*>(cell.bytes.data());
  Arena measure(nullptr);
  build(type, p, cell.bytes.size(), measure);
  // malloc(0) may return null, which would be taken for lack of memory.
  auto* block = static_cast<unsigned char*>(std::malloc(measure.used() ? measure.used() : 1));
  if (!block) return false;
  Arena fill(block);
  // A container is allocated before its elements, so the outermost object lies at offset 0. That
  // makes out->ptr the block's own address, which free() needs.
  out->ptr = build(type, p, cell.bytes.size(), fill);
  return true;
}

// A variable-length cell without a value gives an empty string, the same as an empty text. A fixed
// type has no such state and prints its number.
std::string cell_text(std::uint32_t type, const Cell& cell) {
  std::string out;
  if (is_fixed_type(type)) slot_text(type, cell.slot.data(), out);
  else if (!cell.bytes.empty())
    text_of(type, reinterpret_cast<const unsigned char*>(cell.bytes.data()), cell.bytes.size(), out);
  return out;
}

}  // namespace kz::sr
