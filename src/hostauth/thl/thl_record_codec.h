// Encoding and decoding of trusted host list records (format in thl_record.h).
// Decoding checks every length against the slot, so a damaged file can only
// give an error, never a read outside the record.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hostauth/thl/thl_record.h"

namespace hostauth {

// Size of a new record for a name of namelen bytes and a key of keylen bytes;
// 0 when it would not fit a slot.
std::uint32_t thl_record_size(std::size_t namelen, std::size_t keylen);

// A new live record in file order (big-endian words), malloc'ed, of exactly
// thl_record_size bytes; null when the sizes do not fit or memory is short.
sec_thl_entry_s *thl_encode_record(const char *name, std::size_t namelen, std::uint32_t idtype,
                                   const unsigned char *key, std::size_t keylen);

enum class ThlSlot {
  ok,
  too_big,    // size word + 4 above 4096
  too_small,  // no room for the header words
};

// Checks a slot's size word before the slot is read.
ThlSlot thl_check_slot_size(std::uint32_t recsize);

// Decodes one slot. raw holds the slot's recsize bytes as they stand in the
// file (size word first). On success *entry is a malloc'ed, zero-filled block
// of recsize + 4 bytes with the words in host order, and true is returned;
// false when the name, its NUL and the key do not fit the slot (corrupted
// list) or memory is short (*entry stays null; *no_memory tells which).
bool thl_decode_slot(const unsigned char *raw, std::uint32_t recsize, sec_thl_entry_s **entry, bool *no_memory);

// True when a decoded record counts for look-ups: written (length not 0) and
// not struck out.
bool thl_is_live(const sec_thl_entry_s *entry);

// The key bytes of a decoded record (after the name and its NUL).
const unsigned char *thl_key_of(const sec_thl_entry_s *entry);

}  // namespace hostauth
