// Bounded reading of the sub-ACLs and entries of a host-order compiled
// buffer (acl_buffer_format.h): every length and count is checked against
// the bytes available before it is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/kz_acl/acl_buffer_format.h"
#include "proto/wire/byte_order.h"

namespace acl {

struct SubHead {
  std::uint32_t length;
  std::uint8_t type;
  std::uint32_t count;
  std::uint8_t mech_len;
  const char* mnemonic;  // null when mech_len is 0
};

struct EntryView {
  std::uint8_t version;
  std::uint32_t perms;
  std::uint16_t id_len;
  const char* identity;  // null when id_len is 0
  std::size_t size;      // bytes the entry takes
};

// A text of n bytes (its zero included) that holds exactly one zero, at its end.
inline bool terminated(const char* s, std::size_t n) { return n >= 1 && strnlen(s, n) == n - 1; }

// The header of the sub-ACL at p, avail bytes before the end of its buffer:
// its length covers its header and mnemonic and lies within avail; a
// mnemonic is zero-terminated within its length.
// With `need_zero` false a mnemonic without its zero is taken too (the
// validation reports it as an invalid mnemonic, never reading past its length).
inline bool read_subhead(const std::uint8_t* p, std::size_t avail, SubHead* h, bool need_zero = true) {
  if (avail < kSubHeadSize) return false;
  h->length = load_u32(p + kSubLength, ByteOrder::kLittle);
  h->type = p[kSubType];
  h->count = load_u32(p + kSubCount, ByteOrder::kLittle);
  h->mech_len = p[kSubMechLen];
  h->mnemonic = nullptr;
  if (h->length > avail || h->length < kSubHeadSize + h->mech_len) return false;
  if (h->mech_len) {
    const char* m = reinterpret_cast<const char*>(p + kSubMech);
    if (need_zero && !std::memchr(m, '\0', h->mech_len)) return false;
    h->mnemonic = m;
  }
  return true;
}

// The entry at p, avail bytes before the end of its sub-ACL.
inline bool read_entry(const std::uint8_t* p, std::size_t avail, EntryView* e) {
  if (avail < kEntryHeadSize) return false;
  e->version = p[kEntryVersionOff];
  e->perms = load_u32(p + kEntryPerms, ByteOrder::kLittle);
  e->id_len = load_u16(p + kEntryIdLen, ByteOrder::kLittle);
  e->size = kEntryHeadSize + e->id_len;
  if (e->size > avail) return false;
  e->identity = e->id_len ? reinterpret_cast<const char*>(p + kEntryId) : nullptr;
  return true;
}

}  // namespace acl
