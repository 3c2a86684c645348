/*
 * Turns definition values into 8-byte slots plus a growing byte area. A number is stored in its
 * slot; a pointer type reserves space in the area, writes its data there and leaves an anchor in
 * the slot. Arrays and structured data recurse through put_at, their elements' slots being in the
 * area itself.
 */
#include "tavd/qdef/value_area.h"

#include <cstring>

#include "platform/kz_cu/kz_types.h"
#include "proto/tav_client/command_records.h"
#include "proto/tav_client/value_format.h"
#include "tavd/log/log.h"

bool value_is_pointer(std::uint32_t type) { return type < KZ_TYPE_COUNT && (cu_dtc_table_1[type] & CU_DTC_POINTER); }

std::size_t value_area::reserve(std::size_t n) {
  // Rounds up to a multiple of 8: with 13 bytes in use, the new block starts at 16.
  std::size_t at = (bytes_.size() + 7) & ~std::size_t{7};
  bytes_.resize(at + n, 0);
  return at;
}

void value_area::word(std::size_t at, std::uint32_t v) { std::memcpy(bytes_.data() + at, &v, 4); }

void value_area::put(const kz::cdef::Value& v, std::uint32_t type, std::uint8_t* slot) {
  // Clears the slot first, so a 32-bit number leaves the upper four bytes zero and a type that is
  // neither number nor pointer leaves all eight zero.
  std::memset(slot, 0, 8);
  put_at(v, type, slot, 0, 0);
}

void value_area::put_empty(std::uint32_t type, std::uint8_t* slot) {
  kz::cdef::Value v;
  v.type = type;
  put(v, type, slot);
}

void value_area::put_at(const kz::cdef::Value& v, std::uint32_t type, std::uint8_t* ext, std::size_t slot_at, int depth) {
  TAVD_ASSERT(depth <= tavp::kMaxValueDepth, depth, type, "value nested too deeply");
  // The slot's address is taken again after every growth of the area.
  auto slot = [&] { return ext ? ext : bytes_.data() + slot_at; };
  auto anchor = [&](std::size_t at, std::size_t len) {
    std::uint32_t w[2] = {static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(len)};
    std::memcpy(slot(), w, 8);
  };
  if (tavp::type_is_32bit(type)) {
    std::uint32_t w = static_cast<std::uint32_t>(v.bits);
    std::memcpy(slot(), &w, 4);
    return;
  }
  if (tavp::type_is_64bit(type)) {
    std::memcpy(slot(), &v.bits, 8);
    return;
  }
  if (!value_is_pointer(type)) return;
  if (!v.present) {
    anchor(tavp::kAbsent, 0);
    return;
  }
  switch (type) {
    case tavp::kTypeString: {
      // The extra byte is the terminator, already zero from reserve, and the anchor counts it:
      // "abc" has length 4.
      std::size_t at = reserve(v.bytes.size() + 1);
      std::memcpy(bytes_.data() + at, v.bytes.data(), v.bytes.size());
      anchor(at, v.bytes.size() + 1);
      return;
    }
    case tavp::kTypeBinary:
    case tavp::kTypeSbs: {
      // A length word precedes the bytes and is counted in the anchor, so 5 bytes of data give
      // length 9.
      std::size_t at = reserve(4 + v.bytes.size());
      word(at, static_cast<std::uint32_t>(v.bytes.size()));
      std::memcpy(bytes_.data() + at + 4, v.bytes.data(), v.bytes.size());
      anchor(at, 4 + v.bytes.size());
      return;
    }
    case tavp::kTypeHandle: {
      std::size_t at = reserve(tavp::kRsrcHandleSize);
      // Copies at most 20 bytes; a shorter handle keeps zeros behind it.
      std::memcpy(bytes_.data() + at, v.bytes.data(), v.bytes.size() < 20 ? v.bytes.size() : 20);
      anchor(at, tavp::kRsrcHandleSize);
      return;
    }
    case tavp::kTypeSd: {
      std::size_t n = v.elements.size();
      std::size_t len = tavp::kSdHeadSize + n * tavp::kSdElemSize;
      std::size_t at = reserve(len);
      word(at, static_cast<std::uint32_t>(n));
      anchor(at, len);
      for (std::size_t i = 0; i < n; ++i) {
        std::size_t e = at + tavp::kSdHeadSize + i * tavp::kSdElemSize;
        word(e, v.elements[i].type);
        // Elements are addressed by offset, since storing one may grow and move the area.
        put_at(v.elements[i], v.elements[i].type, nullptr, e + 8, depth + 1);
      }
      return;
    }
    default: {
      std::size_t n = v.elements.size();
      std::size_t len = tavp::kArrayHeadSize + n * tavp::kValueSize;
      std::size_t at = reserve(len);
      word(at, static_cast<std::uint32_t>(n));
      anchor(at, len);
      std::uint32_t base = tavp::array_base_type(type);
      for (std::size_t i = 0; i < n; ++i)
        put_at(v.elements[i], base, nullptr, at + tavp::kArrayHeadSize + i * tavp::kValueSize, depth + 1);
    }
  }
}
