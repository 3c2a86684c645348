/*
 * Converts a record's template fields between caller values and their form in the log. Each field
 * has an 8-byte slot: a number stands in it, anything else is a piece in the data area after the
 * slots, with the piece's map offset in the slot. A writer asks record_size for the block size,
 * then has encode_fields fill the block. A reader runs check_fields over bytes from the file
 * before decode_field, which follows offsets and counts unchecked. relocate_fields corrects the
 * slots when a block has moved.
 */
#include "recordkeeperd/logfile/record_codec.h"

#include <cstdlib>
#include <cstring>

#include "recordkeeperd/logfile/audit_format.h"

namespace recordkeeper {

namespace {

// Rounds up to a multiple of 4: 5 becomes 8, and 8 stays 8.
constexpr std::uint64_t round4(std::uint64_t v) { return (v + 3) & ~std::uint64_t{3}; }

// These range tests, like those in field_type_allowed, rely on the order of the KZ_ type codes.
bool is_number(std::uint32_t t) { return t >= KZ_INT32 && t <= KZ_FLOAT64; }
bool is_number_array(std::uint32_t t) { return t >= KZ_INT32_ARRAY && t <= KZ_FLOAT64_ARRAY; }

std::uint64_t text_len(const char* s) { return s ? std::strlen(s) : 0; }

// The size a value takes in the data area (0 for numbers), or ~0 when it passes
// the bound on its way.
std::uint64_t piece_size(std::uint32_t t, const kz_value_t& v) {
  constexpr std::uint64_t kTooBig = ~std::uint64_t{0};
  switch (t) {
    // The terminator counts: "abc" takes 4 bytes, "abcd" takes 8 and a null text takes 4.
    case KZ_CHAR_PTR: return round4(text_len(v.ptr_char) + 1);
    case KZ_BINARY_PTR: return 4 + round4(v.ptr_binary ? v.ptr_binary->length : 0);
    case KZ_RSRC_HANDLE_PTR: return 20;
    default: break;
  }
  // An array starts with its count and 4 zero bytes, then has an 8-byte cell per element, even for
  // 32-bit numbers: three elements take 32 bytes. The product is 64-bit, so no count can overflow
  // it; record_size applies the bound.
  if (is_number_array(t)) return 8 + 8ull * (v.ptr_array ? v.ptr_array->count : 0);
  std::uint64_t n = v.ptr_array ? v.ptr_array->count : 0;
  if (n > kMaxRecordSize) return kTooBig;
  std::uint64_t size = 8 + 8 * n;
  // Stops as soon as the bound is passed, so a huge array is not walked to its end. Texts are
  // packed without padding between them: "ab" and "c" take 8 + 16 + 3 + 2 = 29 bytes, rounded to
  // 32 at the end.
  for (std::uint64_t i = 0; i < n && size <= kMaxRecordSize; ++i) {
    const kz_value_t& e = v.ptr_array->elements[i];
    switch (t) {
      case KZ_CHAR_PTR_ARRAY: size += text_len(e.ptr_char) + 1; break;
      case KZ_BINARY_PTR_ARRAY: size += 4 + round4(e.ptr_binary ? e.ptr_binary->length : 0); break;
      case KZ_RSRC_HANDLE_PTR_ARRAY: size += 20; break;
      default: return kTooBig;
    }
  }
  return size > kMaxRecordSize ? kTooBig : round4(size);
}

// A checked view of a record's data area.
struct Area {
  const unsigned char* block;
  std::uint32_t pos;   // map offset of the block
  std::uint32_t from;  // block offset where the data area starts
  std::uint32_t end;   // block offset just past the body
  // The block offset of a slot's piece, when it lies in the data area.
  bool piece(std::uint32_t slotOff, std::uint32_t* at) const {
    std::uint32_t off = ld32(block + slotOff);
    // A slot value below the block's own offset would wrap in the subtraction. With pos 1000, a
    // slot value of 1068 gives block offset 68.
    if (off < pos) return false;
    std::uint64_t rel = std::uint64_t{off} - pos;
    if (rel < from || rel >= end) return false;
    *at = static_cast<std::uint32_t>(rel);
    return true;
  }
  std::uint32_t left(std::uint32_t at) const { return end - at; }
  bool textAt(std::uint32_t at) const { return std::memchr(block + at, 0, end - at) != nullptr; }
};

}  // namespace

bool field_type_allowed(std::uint32_t t) {
  return (t >= KZ_INT32 && t <= KZ_RSRC_HANDLE_PTR) || (t >= KZ_INT32_ARRAY && t <= KZ_RSRC_HANDLE_PTR_ARRAY);
}

bool by_reference(std::uint32_t t) { return field_type_allowed(t) && !is_number(t); }

// Returns 0 for a type that does not fit or a piece that is too large. `values` must have an
// element for each type. The size counts from the block's start: a KZ_UINT32 and the text "abc"
// take 60 + 16 + 4 = 80 bytes.
std::uint64_t record_size(const std::vector<kz_data_type_t>& types, const kz_sd_element_t* values) {
  std::uint64_t size = kSlotFields + 8ull * types.size();
  for (std::size_t i = 0; i < types.size(); ++i) {
    if (!field_type_allowed(types[i]) || values[i].type != static_cast<std::uint32_t>(types[i])) return 0;
    if (!by_reference(types[i])) continue;
    std::uint64_t p = piece_size(types[i], values[i].value);
    if (p > kMaxRecordSize) return 0;
    size += p;
    if (size > kMaxRecordSize) return 0;
  }
  return size;
}

// The block must have the room record_size gave for these same values, and pos must be the block's
// map offset. The common slots are left to the caller.
void encode_fields(unsigned char* block, std::uint32_t pos, const std::vector<kz_data_type_t>& types,
                   const kz_sd_element_t* values) {
  std::uint32_t data = kSlotFields + 8 * static_cast<std::uint32_t>(types.size());
  for (std::size_t i = 0; i < types.size(); ++i) {
    unsigned char* slot = block + kSlotFields + 8 * i;
    const std::uint32_t t = types[i];
    const kz_value_t& v = values[i].value;
    // A 4-byte number fills half its slot; clearing the rest keeps leftover bytes out of the body
    // and its checksum.
    std::memset(slot, 0, 8);
    if (t == KZ_INT32 || t == KZ_UINT32 || t == KZ_FLOAT32) {
      std::memcpy(slot, &v, 4);
      continue;
    }
    if (t == KZ_INT64 || t == KZ_UINT64 || t == KZ_FLOAT64) {
      std::memcpy(slot, &v, 8);
      continue;
    }
    // This is the size record_size added up, so the pieces end just where the block does. Values
    // it refused must not get here, as the "too big" mark would be cut to 32 bits.
    std::uint32_t size = static_cast<std::uint32_t>(piece_size(t, v));
    unsigned char* p = block + data;
    // The zeros serve as text terminators and padding, and as the stored form of null values: an
    // empty text, a binary of length 0, a handle of 20 zero bytes.
    std::memset(p, 0, size);
    // The slot takes a map offset, not a block offset: with pos 1000 and the piece at 76 it holds
    // 1076.
    st32(slot, pos + data);
    switch (t) {
      case KZ_CHAR_PTR:
        if (v.ptr_char) std::memcpy(p, v.ptr_char, std::strlen(v.ptr_char));
        break;
      case KZ_BINARY_PTR:
        if (v.ptr_binary) {
          st32(p, v.ptr_binary->length);
          std::memcpy(p + 4, v.ptr_binary->data, v.ptr_binary->length);
        }
        break;
      case KZ_RSRC_HANDLE_PTR:
        if (v.ptr_rsrc_handle) std::memcpy(p, v.ptr_rsrc_handle, 20);
        break;
      default: {
        std::uint32_t n = v.ptr_array ? v.ptr_array->count : 0;
        st32(p, n);
        if (is_number_array(t)) {
          for (std::uint32_t k = 0; k < n; ++k) {
            if (t == KZ_INT32_ARRAY || t == KZ_UINT32_ARRAY || t == KZ_FLOAT32_ARRAY)
              std::memcpy(p + 8 + 8 * k, &v.ptr_array->elements[k], 4);
            else
              std::memcpy(p + 8 + 8 * k, &v.ptr_array->elements[k], 8);
          }
          break;
        }
        // Cells hold offsets from the start of their piece, so they stay right when the block
        // moves. For "ab" and "c" the data starts at 8 + 2 * 8 = 24, and the cells hold 24 and 27.
        std::uint32_t at = 8 + 8 * n;
        for (std::uint32_t k = 0; k < n; ++k) {
          const kz_value_t& e = v.ptr_array->elements[k];
          st32(p + 8 + 8 * k, at);
          if (t == KZ_CHAR_PTR_ARRAY) {
            std::uint32_t len = static_cast<std::uint32_t>(text_len(e.ptr_char));
            if (len) std::memcpy(p + at, e.ptr_char, len);
            at += len + 1;
          } else if (t == KZ_BINARY_PTR_ARRAY) {
            std::uint32_t len = e.ptr_binary ? e.ptr_binary->length : 0;
            st32(p + at, len);
            if (len) std::memcpy(p + at + 4, e.ptr_binary->data, len);
            at += 4 + static_cast<std::uint32_t>(round4(len));
          } else {
            if (e.ptr_rsrc_handle) std::memcpy(p + at, e.ptr_rsrc_handle, 20);
            at += 20;
          }
        }
      }
    }
    data += size;
  }
}

// The caller must already know that `length` fits the block, as isRecord() checks; here everything
// is measured against that length. `why` may be null.
bool check_fields(const unsigned char* block, std::uint32_t pos, std::uint32_t length,
                  const std::vector<kz_data_type_t>& types, std::string* why) {
  auto no = [why](const char* w) {
    if (why) *why = w;
    return false;
  };
  std::uint64_t slots = kSlotFields + 8ull * types.size();
  std::uint64_t end = std::uint64_t{kRecBody} + length;
  // One field needs a body of at least 48 bytes, since its slot ends at block offset 68 and the
  // body starts at 20.
  if (length < kCommonBody || slots > end) return no("the body is shorter than its slots");
  Area a{block, pos, static_cast<std::uint32_t>(slots), static_cast<std::uint32_t>(end)};
  for (std::size_t i = 0; i < types.size(); ++i) {
    const std::uint32_t t = types[i];
    if (!field_type_allowed(t)) return no("a field of a type records cannot hold");
    // A number lies wholly in its slot, which the length test above has covered.
    if (!by_reference(t)) continue;
    std::uint32_t at;
    if (!a.piece(kSlotFields + 8 * static_cast<std::uint32_t>(i), &at)) return no("a field's offset is outside its record");
    std::uint32_t left = a.left(at);
    switch (t) {
      case KZ_CHAR_PTR:
        if (!a.textAt(at)) return no("a text without its terminator");
        // Continues with the next field, so only arrays reach the code below the switch.
        continue;
      case KZ_BINARY_PTR:
        // The first test keeps the length word inside the record and left - 4 from wrapping.
        if (left < 4 || ld32(block + at) > left - 4) return no("a binary longer than its record");
        continue;
      case KZ_RSRC_HANDLE_PTR:
        if (left < 20) return no("a handle past the end of its record");
        continue;
      default: break;
    }
    if (left < 8) return no("an array past the end of its record");
    // Held in 64 bits so that 8 + 8 * n cannot overflow for a damaged count. Once this test has
    // passed, every cell can be read.
    std::uint64_t n = ld32(block + at);
    if (8 + 8 * n > left) return no("an array count larger than its record");
    if (is_number_array(t)) continue;
    for (std::uint64_t k = 0; k < n; ++k) {
      std::uint32_t cell = ld32(block + at + 8 + 8 * k);
      // An element may start neither inside the cell table nor past the body's end.
      if (cell < 8 + 8 * n || cell >= left) return no("an array element outside its piece");
      std::uint32_t e = at + cell, room = left - cell;
      if (t == KZ_CHAR_PTR_ARRAY && !a.textAt(e)) return no("an array text without its terminator");
      if (t == KZ_BINARY_PTR_ARRAY && (room < 4 || ld32(block + e) > room - 4))
        return no("an array binary longer than its record");
      if (t == KZ_RSRC_HANDLE_PTR_ARRAY && room < 20) return no("an array handle past the end of its record");
    }
  }
  return true;
}

// `delta` is the new position less the old one and may be negative: at -200 a slot of 1076 becomes
// 876. The slots are part of the body, so the record must be sealed again afterwards.
void relocate_fields(unsigned char* block, const std::vector<kz_data_type_t>& types, std::int64_t delta) {
  for (std::size_t i = 0; i < types.size(); ++i) {
    if (!by_reference(types[i])) continue;
    unsigned char* slot = block + kSlotFields + 8 * i;
    st32(slot, static_cast<std::uint32_t>(static_cast<std::int64_t>(ld32(slot)) + delta));
  }
}

// The fields must have passed check_fields with the same types. Anything but a number is a copy
// that the caller owns and gives to free_decoded; its pointer is null when memory runs out.
kz_value_t decode_field(const unsigned char* block, std::uint32_t pos, const std::vector<kz_data_type_t>& types,
                        std::uint32_t i) {
  kz_value_t v{};
  const std::uint32_t t = types[i];
  const unsigned char* slot = block + kSlotFields + 8 * i;
  if (t == KZ_INT32 || t == KZ_UINT32 || t == KZ_FLOAT32) {
    std::memcpy(&v, slot, 4);
    return v;
  }
  if (t == KZ_INT64 || t == KZ_UINT64 || t == KZ_FLOAT64) {
    std::memcpy(&v, slot, 8);
    return v;
  }
  const unsigned char* p = block + (ld32(slot) - pos);
  switch (t) {
    case KZ_CHAR_PTR: {
      std::size_t n = std::strlen(reinterpret_cast<const char*>(p));
      char* s = static_cast<char*>(std::malloc(n + 1));
      if (s) std::memcpy(s, p, n + 1);
      v.ptr_char = s;
      return v;
    }
    case KZ_BINARY_PTR: {
      std::uint32_t n = ld32(p);
      auto* b = static_cast<kz_binary_t*>(std::malloc(KZ_BINARY_SIZE(n)));
      if (b) {
        b->length = n;
        std::memcpy(b->data, p + 4, n);
      }
      v.ptr_binary = b;
      return v;
    }
    case KZ_RSRC_HANDLE_PTR: {
      auto* h = static_cast<kz_resource_handle_t*>(std::malloc(sizeof(kz_resource_handle_t)));
      if (h) std::memcpy(h, p, 20);
      v.ptr_rsrc_handle = h;
      return v;
    }
    default: break;
  }
  std::uint32_t n = ld32(p);
  std::size_t head = KZ_ARRAY_SIZE(n);
  // This first pass adds up the element bytes with the same sizes and rounding as the copying pass
  // below, so that one allocation holds the array and all it points to.
  std::size_t extra = 0;
  if (!is_number_array(t))
    for (std::uint32_t k = 0; k < n; ++k) {
      const unsigned char* e = p + ld32(p + 8 + 8 * k);
      if (t == KZ_CHAR_PTR_ARRAY) extra += std::strlen(reinterpret_cast<const char*>(e)) + 1;
      else if (t == KZ_BINARY_PTR_ARRAY) extra += (KZ_BINARY_SIZE(ld32(e)) + 7) & ~std::size_t{7};
      else extra += sizeof(kz_resource_handle_t);
    }
  // Rounded so that the first element after the cells starts on a multiple of 8.
  head = (head + 7) & ~std::size_t{7};
  auto* a = static_cast<kz_array_t*>(std::calloc(1, head + extra));
  if (!a) return v;
  a->count = n;
  unsigned char* tail = reinterpret_cast<unsigned char*>(a) + head;
  for (std::uint32_t k = 0; k < n; ++k) {
    if (is_number_array(t)) {
      if (t == KZ_INT32_ARRAY || t == KZ_UINT32_ARRAY || t == KZ_FLOAT32_ARRAY)
        std::memcpy(&a->elements[k], p + 8 + 8 * k, 4);
      else
        std::memcpy(&a->elements[k], p + 8 + 8 * k, 8);
      continue;
    }
    const unsigned char* e = p + ld32(p + 8 + 8 * k);
    if (t == KZ_CHAR_PTR_ARRAY) {
      std::size_t len = std::strlen(reinterpret_cast<const char*>(e)) + 1;
      std::memcpy(tail, e, len);
      a->elements[k].ptr_char = reinterpret_cast<char*>(tail);
      tail += len;
    } else if (t == KZ_BINARY_PTR_ARRAY) {
      std::uint32_t len = ld32(e);
      auto* b = reinterpret_cast<kz_binary_t*>(tail);
      b->length = len;
      std::memcpy(b->data, e + 4, len);
      a->elements[k].ptr_binary = b;
      // Moves on by a multiple of 8, as counted above, so the next binary's length word is
      // aligned.
      tail += (KZ_BINARY_SIZE(len) + 7) & ~std::size_t{7};
    } else {
      std::memcpy(tail, e, 20);
      a->elements[k].ptr_rsrc_handle = reinterpret_cast<kz_resource_handle_t*>(tail);
      tail += sizeof(kz_resource_handle_t);
    }
  }
  v.ptr_array = a;
  return v;
}

// One free is enough for arrays too, as their elements point into the same allocation. Numbers own
// no memory and are left alone.
void free_decoded(kz_data_type_t type, kz_value_t v) {
  if (by_reference(type)) std::free(v.ptr);
}

}  // namespace recordkeeper
