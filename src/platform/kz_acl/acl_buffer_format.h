// The compiled ACL buffer. All multi-byte fields are unaligned and stored in
// the byte order named by header byte 2: 2 is little-endian (the order this
// library writes and reads), any other value the opposite order.
//
// Header (5 bytes)
//   0  u8   identifier 0x85
//   1  u8   version 1
//   2  u8   byte order
//   3  u16  number of sub-ACLs
// Sub-ACL, one after another
//   0  u32  length of the whole sub-ACL (header, mnemonic and entries)
//   4  u8   type of all its entries: 1, 2, 4, 8 or 16
//   5  u32  number of entries
//   9  u8   mnemonic length with its zero: 2..17 for types 4 and 8, else 0
//   10      mnemonic, zero-terminated (types 4 and 8)
// Entry
//   0  u8   entry version 1
//   1  u32  permission bits
//   5  u16  identity length with its zero; 0 for types 1 and 2
//   7       identity, zero-terminated (types 4, 8, 16)
//
// A buffer of length 0 with a null value is the empty ACL.
#pragma once

#include <cstddef>
#include <cstdint>

namespace acl {

inline constexpr std::uint8_t kAclId = 0x85;
inline constexpr std::uint8_t kAclVersion = 1;
inline constexpr std::uint8_t kOrderHost = 2;
inline constexpr std::uint8_t kEntryVersion = 1;

inline constexpr std::size_t kHeadSize = 5;
inline constexpr std::size_t kHeadId = 0, kHeadVersion = 1, kHeadOrder = 2, kHeadCount = 3;

inline constexpr std::size_t kSubHeadSize = 10;
inline constexpr std::size_t kSubLength = 0, kSubType = 4, kSubCount = 5, kSubMechLen = 9, kSubMech = 10;

inline constexpr std::size_t kEntryHeadSize = 7;
inline constexpr std::size_t kEntryVersionOff = 0, kEntryPerms = 1, kEntryIdLen = 5, kEntryId = 7;

inline constexpr std::size_t kMaxSubacls = 0xffff;
inline constexpr std::size_t kMaxIdentity = 0xfffe;  // characters; the length field counts the zero too

}  // namespace acl
