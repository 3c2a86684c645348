/*
 * Converts attribute values between three forms: a slot over a value area, the same in another
 * area or byte order, and a kz_value_t in memory. Three recursive walkers do the work: copy_at
 * goes from area to area, put_at from memory to area, and decode_at from area to memory. The
 * public functions start them at depth 0. Numbers travel inside the slot itself, while pointer
 * types go through an anchor whose range is checked before its bytes are read. Containers handle
 * their elements by calling the same walker one level deeper.
 */
#include "proto/rm_stream/values.h"

#include <cstdlib>
#include <cstring>

namespace rmp {

namespace {

// Array types 13 to 22 stand for elements of types 2 to 11, in that order: 13 maps to 2, 19 to 8
// (texts) and 22 to 11 (structured data). Type 12 has no array form.
constexpr std::uint32_t kString = 8, kBinary = 9, kHandle = 10, kSd = 11, kSbs = 12, kFirstArray = 13,
                        kLastArray = 22;
constexpr std::size_t kHandleSize = 20, kHeadSize = 8, kSdElem = 16, kSlotSize = 8;

bool is_array(std::uint32_t t) { return t >= kFirstArray && t <= kLastArray; }
std::uint32_t base_of(std::uint32_t t) { return t - kFirstArray + 2; }

// Rounds the end up to a multiple of 8 and grows by n zeroed bytes: at size 13, a request for 5
// returns 16 and leaves size 21. The resize may move the storage, so callers keep the returned
// offset and not a pointer across another reserve.
std::size_t reserve(Bytes* dst, std::size_t n) {
  std::size_t at = (dst->size() + 7) & ~std::size_t{7};
  dst->resize(at + n, 0);
  return at;
}

// Length goes in the high half and offset in the low half: at 16 with len 5 gives
// 0x0000000500000010.
Slot anchor(std::size_t at, std::size_t len) { return Slot{static_cast<std::uint64_t>(len) << 32 | at}; }

// Numbers are read in the view's order and written in o, so copying also converts byte order. The
// depth limit also ends anchors that lead back to themselves: a value at depth 4 is accepted, its
// elements at depth 5 are not.
bool copy_at(const View& a, std::uint32_t type, Slot s, Bytes* dst, Slot* out, ByteOrder o, int depth) {
  if (depth > kMaxValueDepth || !type_is_value(type)) return false;
  if (!type_is_pointer(type)) {
    *out = type_is_32bit(type) ? Slot{s.bits & 0xFFFFFFFFu} : s;
    return true;
  }
  // The length word of an absent value is dropped, so absent slots come out alike whatever the
  // source held there.
  if (s.off() == kNone) {
    *out = Slot{static_cast<std::uint64_t>(kNone)};
    return true;
  }
  std::uint32_t off = s.off(), len = s.len();
  // Uses has() and not a field read, so a bad anchor gives false without clearing the view's ok().
  if (!a.has(off, len)) return false;
  switch (type) {
    case kString: {
      // The length must be nonzero before the last byte can be looked at; that byte has to be the
      // NUL.
      if (len == 0 || a.data()[off + len - 1] != 0) return false;
      std::size_t at = reserve(dst, len);
      std::memcpy(dst->data() + at, a.data() + off, len);
      *out = anchor(at, len);
      return true;
    }
    case kBinary:
    case kSbs: {
      if (len < 4) return false;
      std::uint32_t n = a.u32(off);
      // Testing len against 4 first keeps len - 4 from wrapping. Spare bytes after the data are
      // allowed but not copied: len 12 with n 5 yields a value of 9 bytes.
      if (n > len - 4) return false;
      std::size_t at = reserve(dst, 4 + n);
      store_u32(dst->data() + at, n, o);
      std::memcpy(dst->data() + at + 4, a.data() + off + 4, n);
      *out = anchor(at, 4 + n);
      return true;
    }
    case kHandle: {
      if (len < kHandleSize) return false;
      kz_resource_handle_t h = a.handle(off);
      std::size_t at = reserve(dst, kHandleSize);
      Bytes& d = *dst;
      store_u16(d.data() + at, h.header, o);
      store_u16(d.data() + at + 2, h.location, o);
      store_u32(d.data() + at + 4, h.id1, o);
      store_u32(d.data() + at + 8, h.id2, o);
      store_u32(d.data() + at + 12, h.id3, o);
      store_u32(d.data() + at + 16, h.id4, o);
      *out = anchor(at, kHandleSize);
      return true;
    }
    case kSd: {
      if (len < kHeadSize) return false;
      std::uint32_t n = a.u32(off);
      // Dividing the room, instead of multiplying the untrusted count, avoids overflow. An anchor
      // of 40 bytes leaves 32 after the head, so at most 2 elements.
      if (n > (len - kHeadSize) / kSdElem) return false;
      std::size_t size = kHeadSize + n * kSdElem;
      // The head and the whole element table are reserved before any element is copied, so the
      // table stays contiguous and nested values land after it.
      std::size_t at = reserve(dst, size);
      store_u32(dst->data() + at, n, o);
      for (std::uint32_t i = 0; i < n; ++i) {
        std::size_t e = off + kHeadSize + i * kSdElem;
        std::uint32_t et = a.u32(e);
        if (!type_is_value(et)) return false;
        Slot es = read_slot(a, e + 8, et), eo;
        if (!copy_at(a, et, es, dst, &eo, o, depth + 1)) return false;
        // Computed only after the recursive call, which may have grown dst and moved its storage.
        std::uint8_t* d = dst->data() + at + kHeadSize + i * kSdElem;
        store_u32(d, et, o);
        store_u32(d + 4, 0, o);
        write_slot(d + 8, et, eo, o);
      }
      *out = anchor(at, size);
      return true;
    }
    default: {
      if (!is_array(type) || len < kHeadSize) return false;
      std::uint32_t n = a.u32(off);
      if (n > (len - kHeadSize) / kSlotSize) return false;
      std::uint32_t bt = base_of(type);
      // An element takes a full 8-byte slot even when its type is 32 bits wide, so three int32
      // values need 8 + 24 = 32 bytes.
      std::size_t size = kHeadSize + n * kSlotSize;
      std::size_t at = reserve(dst, size);
      store_u32(dst->data() + at, n, o);
      for (std::uint32_t i = 0; i < n; ++i) {
        Slot es = read_slot(a, off + kHeadSize + i * kSlotSize, bt), eo;
        if (!copy_at(a, bt, es, dst, &eo, o, depth + 1)) return false;
        write_slot(dst->data() + at + kHeadSize + i * kSlotSize, bt, eo, o);
      }
      *out = anchor(at, size);
      return true;
    }
  }
}

// Mirrors the layouts of copy_at, but trusts the counts, lengths and pointers in v, which the
// caller must have valid. On false, area may already hold part of the value.
bool put_at(std::uint32_t type, const kz_value_t& v, Bytes* area, Slot* out, ByteOrder o, int depth) {
  if (depth > kMaxValueDepth || !type_is_value(type)) return false;
  if (type_is_32bit(type)) {
    std::uint32_t w;
    std::memcpy(&w, &v, 4);
    *out = Slot{w};
    return true;
  }
  if (type_is_64bit(type)) {
    std::uint64_t w;
    std::memcpy(&w, &v, 8);
    *out = Slot{w};
    return true;
  }
  // Applies to nested values too: a null text inside an array becomes an absent slot and the array
  // is still written.
  if (!v.ptr) {
    *out = Slot{static_cast<std::uint64_t>(kNone)};
    return true;
  }
  switch (type) {
    case kString: {
      // The count includes the NUL, which copy_at and decode_at insist on.
      std::size_t n = std::strlen(v.ptr_char) + 1;
      std::size_t at = reserve(area, n);
      std::memcpy(area->data() + at, v.ptr_char, n);
      *out = anchor(at, n);
      return true;
    }
    case kBinary:
    case kSbs: {
      std::uint32_t n = v.ptr_binary->length;
      std::size_t at = reserve(area, 4 + n);
      store_u32(area->data() + at, n, o);
      if (n) std::memcpy(area->data() + at + 4, v.ptr_binary->data, n);
      *out = anchor(at, 4 + n);
      return true;
    }
    case kHandle: {
      const kz_resource_handle_t& h = *v.ptr_rsrc_handle;
      std::size_t at = reserve(area, kHandleSize);
      std::uint8_t* d = area->data() + at;
      store_u16(d, h.header, o);
      store_u16(d + 2, h.location, o);
      store_u32(d + 4, h.id1, o);
      store_u32(d + 8, h.id2, o);
      store_u32(d + 12, h.id3, o);
      store_u32(d + 16, h.id4, o);
      *out = anchor(at, kHandleSize);
      return true;
    }
    case kSd: {
      std::uint32_t n = v.ptr_sd->count;
      std::size_t size = kHeadSize + n * kSdElem;
      std::size_t at = reserve(area, size);
      store_u32(area->data() + at, n, o);
      for (std::uint32_t i = 0; i < n; ++i) {
        const kz_sd_element_t& e = v.ptr_sd->elements[i];
        Slot es;
        if (!put_at(e.type, e.value, area, &es, o, depth + 1)) return false;
        // The address is taken after put_at, since writing a nested value can move the area. The
        // word at d + 4 keeps the zero that reserve gave it.
        std::uint8_t* d = area->data() + at + kHeadSize + i * kSdElem;
        store_u32(d, e.type, o);
        write_slot(d + 8, e.type, es, o);
      }
      *out = anchor(at, size);
      return true;
    }
    default: {
      if (!is_array(type)) return false;
      std::uint32_t n = v.ptr_array->count, bt = base_of(type);
      std::size_t size = kHeadSize + n * kSlotSize;
      std::size_t at = reserve(area, size);
      store_u32(area->data() + at, n, o);
      for (std::uint32_t i = 0; i < n; ++i) {
        Slot es;
        if (!put_at(bt, v.ptr_array->elements[i], area, &es, o, depth + 1)) return false;
        write_slot(area->data() + at + kHeadSize + i * kSlotSize, bt, es, o);
      }
      *out = anchor(at, size);
      return true;
    }
  }
}

// Gives the caller ownership of what it allocates. Clearing *out first means an early failure or
// an absent value leaves a null pointer, which free_value accepts.
bool decode_at(const View& a, std::uint32_t type, Slot s, kz_value_t* out, int depth) {
  std::memset(out, 0, sizeof *out);
  if (depth > kMaxValueDepth || !type_is_value(type)) return false;
  if (type_is_32bit(type)) {
    std::uint32_t w = static_cast<std::uint32_t>(s.bits);
    std::memcpy(out, &w, 4);
    return true;
  }
  if (type_is_64bit(type)) {
    std::memcpy(out, &s.bits, 8);
    return true;
  }
  if (s.off() == kNone) return true;
  std::uint32_t off = s.off(), len = s.len();
  if (!a.has(off, len)) return false;
  switch (type) {
    case kString: {
      if (len == 0 || a.data()[off + len - 1] != 0) return false;
      out->ptr_char = static_cast<char*>(std::malloc(len));
      // A failed allocation gives the same false as malformed input.
      if (!out->ptr_char) return false;
      std::memcpy(out->ptr_char, a.data() + off, len);
      return true;
    }
    case kBinary:
    case kSbs: {
      if (len < 4) return false;
      std::uint32_t n = a.u32(off);
      if (n > len - 4) return false;
      out->ptr_binary = static_cast<kz_binary_t*>(std::malloc(KZ_BINARY_SIZE(n)));
      if (!out->ptr_binary) return false;
      out->ptr_binary->length = n;
      if (n) std::memcpy(out->ptr_binary->data, a.data() + off + 4, n);
      return true;
    }
    case kHandle: {
      if (len < kHandleSize) return false;
      out->ptr_rsrc_handle = static_cast<kz_resource_handle_t*>(std::malloc(sizeof(kz_resource_handle_t)));
      if (!out->ptr_rsrc_handle) return false;
      *out->ptr_rsrc_handle = a.handle(off);
      return true;
    }
    case kSd: {
      if (len < kHeadSize) return false;
      std::uint32_t n = a.u32(off);
      // Bounding n by the anchor's length also bounds the allocation that follows by bytes really
      // present.
      if (n > (len - kHeadSize) / kSdElem) return false;
      auto* sd = static_cast<kz_structured_data_t*>(std::calloc(1, KZ_SD_SIZE(n)));
      if (!sd) return false;
      out->ptr_sd = sd;
      for (std::uint32_t i = 0; i < n; ++i) {
        std::size_t e = off + kHeadSize + i * kSdElem;
        std::uint32_t et = a.u32(e);
        kz_value_t ev;
        if (!type_is_value(et) || !decode_at(a, et, read_slot(a, e + 8, et), &ev, depth + 1)) {
          // Element i has already released whatever it allocated, so the count is cut to the i
          // finished elements before free_value walks them. If the third of five fails, count
          // becomes 2.
          sd->count = i;
          free_value(type, *out);
          std::memset(out, 0, sizeof *out);
          return false;
        }
        // The type is stored with the value because free_value relies on it to release nested
        // parts.
        sd->elements[i].type = et;
        sd->elements[i].value = ev;
      }
      sd->count = n;
      return true;
    }
    default: {
      if (!is_array(type) || len < kHeadSize) return false;
      std::uint32_t n = a.u32(off);
      if (n > (len - kHeadSize) / kSlotSize) return false;
      auto* arr = static_cast<kz_array_t*>(std::calloc(1, KZ_ARRAY_SIZE(n)));
      if (!arr) return false;
      out->ptr_array = arr;
      std::uint32_t bt = base_of(type);
      for (std::uint32_t i = 0; i < n; ++i) {
        kz_value_t ev;
        if (!decode_at(a, bt, read_slot(a, off + kHeadSize + i * kSlotSize, bt), &ev, depth + 1)) {
          // Same unwinding as for structured data: only the elements before i are released, then
          // the array block itself.
          arr->count = i;
          free_value(type, *out);
          std::memset(out, 0, sizeof *out);
          return false;
        }
        arr->elements[i] = ev;
      }
      arr->count = n;
      return true;
    }
  }
}

}  // namespace

bool type_is_value(std::uint32_t type) { return type >= 2 && type <= kLastArray; }
bool type_is_32bit(std::uint32_t t) { return t == 2 || t == 3 || t == 6; }
bool type_is_64bit(std::uint32_t t) { return t == 4 || t == 5 || t == 7; }
// Leaves types 8 to 22, the ones whose slot holds an anchor.
bool type_is_pointer(std::uint32_t t) { return type_is_value(t) && !type_is_32bit(t) && !type_is_64bit(t); }

Slot read_slot(const View& v, std::uint64_t at, std::uint32_t type) {
  if (type_is_32bit(type)) return Slot{v.u32(at)};
  if (type_is_64bit(type)) return Slot{v.u64(at)};
  // An anchor is two separate u32 words, offset first, in either byte order. In a big-endian view,
  // offset 16 and length 5 read as one u64 would come out with the two swapped. A slot outside the
  // view reads as 0 and clears the view's ok().
  return Slot{static_cast<std::uint64_t>(v.u32(at + 4)) << 32 | v.u32(at)};
}

// The inverse of read_slot; p must have 8 writable bytes. For 32-bit types the second word is
// written as 0, so no stale bytes remain.
void write_slot(std::uint8_t* p, std::uint32_t type, Slot s, ByteOrder o) {
  if (type_is_64bit(type)) {
    store_u64(p, s.bits, o);
  } else {
    store_u32(p, static_cast<std::uint32_t>(s.bits), o);
    store_u32(p + 4, type_is_32bit(type) ? 0 : static_cast<std::uint32_t>(s.bits >> 32), o);
  }
}

bool copy_value(const View& area, std::uint32_t type, Slot s, Bytes* dst, Slot* out, ByteOrder dst_order) {
  return copy_at(area, type, s, dst, out, dst_order, 0);
}

bool value_buffer(const View& area, std::uint32_t type, Slot s, Bytes* buffer, std::uint64_t* bits) {
  // Starting empty is what puts the outermost value at offset 0, with nested ones after it. The
  // buffer must therefore not be the storage that area views.
  buffer->clear();
  Slot out;
  if (!copy_at(area, type, s, buffer, &out, kHostOrder, 0)) return false;
  // Numbers never touch the buffer, so it stays empty and the caller gets the bits.
  if (!type_is_pointer(type)) {
    *bits = out.bits;
    return true;
  }
  *bits = 0;
  if (out.off() == kNone) buffer->clear();  // an absent value: no buffer
  return true;
}

bool put_value(std::uint32_t type, const kz_value_t& v, Bytes* area, Slot* out, ByteOrder order) {
  return put_at(type, v, area, out, order, 0);
}

bool decode_value(const View& area, std::uint32_t type, Slot s, kz_value_t* out) {
  return decode_at(area, type, s, out, 0);
}

// Takes the value by copy, so the caller's own pointer still holds the old address afterwards.
// Numbers and null pointers are ignored, which lets the loops pass each element without testing
// it.
void free_value(std::uint32_t type, kz_value_t v) {
  if (!type_is_pointer(type) || !v.ptr) return;
  if (type == kSd) {
    for (std::uint32_t i = 0; i < v.ptr_sd->count; ++i) free_value(v.ptr_sd->elements[i].type, v.ptr_sd->elements[i].value);
  } else if (is_array(type)) {
    for (std::uint32_t i = 0; i < v.ptr_array->count; ++i) free_value(base_of(type), v.ptr_array->elements[i]);
  }
  // Last, because the loops above read the count and elements from this very block.
  std::free(v.ptr);
}

}  // namespace rmp
