// Trusted host list file record. The file has no header: records follow one
// another, each a slot of thl_recsize bytes. All seven header words are
// 32-bit big-endian in the file:
//
//   offset  width        field        content
//        0  4            thl_recsize  bytes of the slot, counting this word (<= 4092)
//        4  4            thl_length   bytes written into the slot; 0 once cleared
//        8  4            thl_magic    0xC5EC0001
//       12  4            thl_active   2 live, 1 struck out
//       16  4            thl_idtype   key type (the token's type word)
//       20  4            thl_idlen    key length in bytes
//       24  4            thl_namelen  host name length, without its NUL
//       28  namelen + 1  name         UTF-8 host name, then one NUL
//  29+namelen idlen      key          the token's key bytes
//
// A record built for writing keeps its words big-endian (file order); a record
// read from the file is a zero-filled block of thl_recsize + 4 bytes with the
// words in host order.
#pragma once

#include <cstddef>
#include <cstdint>

namespace hostauth {

constexpr std::uint32_t kThlMagic = 0xC5EC0001u;
constexpr std::uint32_t kThlLive = 2;
constexpr std::uint32_t kThlStruck = 1;
constexpr std::uint32_t kThlHeaderSize = 28;
constexpr std::uint32_t kThlMaxRecSize = 4092;  // slot + 4 must fit a 4096-byte block

constexpr std::size_t kThlOffRecsize = 0;
constexpr std::size_t kThlOffLength = 4;
constexpr std::size_t kThlOffMagic = 8;
constexpr std::size_t kThlOffActive = 12;
constexpr std::size_t kThlOffIdtype = 16;
constexpr std::size_t kThlOffIdlen = 20;
constexpr std::size_t kThlOffNamelen = 24;
constexpr std::size_t kThlOffName = 28;

}  // namespace hostauth

// The record as the library hands it out (see above for the word order).
struct sec_thl_entry_s {
  std::uint32_t thl_recsize;
  std::uint32_t thl_length;
  std::uint32_t thl_magic;
  std::uint32_t thl_active;
  std::uint32_t thl_idtype;
  std::uint32_t thl_idlen;
  std::uint32_t thl_namelen;
  char thl_nameid[];  // name, NUL, key
};
typedef struct sec_thl_entry_s sec_thl_entry_desc;
typedef struct sec_thl_entry_s *sec_thl_entry_t;

static_assert(offsetof(sec_thl_entry_s, thl_nameid) == hostauth::kThlOffName, "record header must be 28 bytes");
static_assert(offsetof(sec_thl_entry_s, thl_namelen) == hostauth::kThlOffNamelen);
