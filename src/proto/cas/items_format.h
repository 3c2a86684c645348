// The nested items of the authentication records: the error block, the
// security key and the host id list, and their in-memory forms.
//
// Error block: the value of one byte-stream item under the record's tag,
// items in this order (no end label; the byte-stream length bounds it):
//   0xCEB1 32-bit  error id          0xCEB5 32-bit  message number
//   0xCEB2 string  first-failure id  0xCEB6 string  default text
//   0xCEB3 string  message catalog   0xCEB7 32-bit  argument count
//   0xCEB4 32-bit  message set
//   then one item per argument in order: 0xCEB8 32-bit int, 0xCEB9 32-bit
//   long, 0xCEBA 64-bit long long, 0xCEBB 64-bit double (always the value 0),
//   0xCEBC string, 0xCEBD 32-bit pointer value; a reserved or unknown argument
//   type writes no item (the count still includes it).
// No error object: an empty byte-stream item.
//
// Security key: the value of one byte-stream item under the record's tag:
//   0xCEA1 32-bit key type, 0xCEA2 byte stream key bytes.
// A key without bytes writes nothing at all, not even the record's tag.
//
// Host id list, inline in the record:
//   the record's tag (bare), 0xB0F1 32-bit entry count, per entry 0xB0F2
//   32-bit identity type and 0xB0F3 string name, then the end label 0xB0FF.
#pragma once

#include <cstdint>

namespace cas {

enum : std::uint16_t {
  kTagErrId = 0xCEB1,
  kTagErrFfdcId = 0xCEB2,
  kTagErrCatalog = 0xCEB3,
  kTagErrSet = 0xCEB4,
  kTagErrMsgNum = 0xCEB5,
  kTagErrDefault = 0xCEB6,
  kTagErrArgCount = 0xCEB7,
  kTagErrArgInt = 0xCEB8,
  kTagErrArgLong = 0xCEB9,
  kTagErrArgLongLong = 0xCEBA,
  kTagErrArgDouble = 0xCEBB,
  kTagErrArgString = 0xCEBC,
  kTagErrArgPointer = 0xCEBD,

  kTagKeyType = 0xCEA1,
  kTagKeyBytes = 0xCEA2,

  kTagHostCount = 0xB0F1,
  kTagHostType = 0xB0F2,
  kTagHostName = 0xB0F3,
  kTagHostEnd = 0xB0FF,
};

// Identity types of host id list entries.
constexpr std::uint32_t HBA_C_IDV_TYPE_HOSTNAME = 1;
constexpr std::uint32_t HBA_C_IDV_TYPE_IPADDR = 2;
constexpr std::uint32_t kHostTypeMax = 4;

// Bounds a decoder holds a peer to.
constexpr std::uint32_t kMaxErrorArgs = 64;
constexpr std::uint32_t kMaxHostIds = 1024;
// The most hosts a version 2 client list may name: one host's names or its
// addresses, each once. A daemon puts at most this many of its own in the
// credentials it makes, and refuses longer lists and lists with repeats.
constexpr std::uint32_t kMaxClientHostIds = 256;

}  // namespace cas

// A session key.
struct hba_skey {
  std::uint32_t hsk_type;    // 0x00010202 for the daemon's keys
  std::int32_t hsk_length;   // bytes at hsk_key
  unsigned char *hsk_key;    // owned (malloc), or null
};

// One host identity and a list of them; names are owned, NUL-terminated.
struct hba_hostid {
  std::uint32_t hid_type;    // 1 host name, 2 address text (3, 4 accepted)
  std::int32_t hid_length;   // bytes of hid_name with its NUL
  char *hid_name;
};

struct hba_hostidlist {
  std::uint32_t hil_count;
  hba_hostid *hil_entries;   // owned array of hil_count entries; null when 0
};
