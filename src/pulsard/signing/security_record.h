// security_information: the security status the topology daemon publishes in
// System V shared memory for the other processes of its user on the node.
//
// 3152 bytes, every word 32 bits in the host's byte order (the record never
// leaves the node), no pointers:
//
//  off          width  field
//    0          4      sequence_number      0 when created, + 1 at every update
//    4          272    previous_sec_status  (status block below)
//  276          272    current_sec_status
//  548 + 260*i  4      cache entry i: length of the marshalled key, 0 none (i = 0..9)
//  552 + 260*i  256    cache entry i: the marshalled key, zero-filled after it
// 3148          4      keyCacheCount
//
// Status block:
//    0          4      securityOn
//    4          4      keyCount
//    8          4      FELK_compatible
//   12          4      key length: bytes of the marshalled key, 0 none
//   16          256    the marshalled key (sec_marshal_typed_key), zero-filled after it
//
// A marshalled key longer than 256 bytes is not stored: its length is 0 and
// its field zeros, as for no key. The record holds key material: the segment
// is created with mode 0600.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t kSecurityRecordSize = 3152;
inline constexpr std::size_t kRecordKeyField = 256;
inline constexpr std::size_t kRecordCacheEntries = 10;

inline constexpr std::size_t kRecordSequenceOffset = 0;
inline constexpr std::size_t kRecordPreviousOffset = 4;
inline constexpr std::size_t kRecordCurrentOffset = 276;
inline constexpr std::size_t kRecordStatusSize = 272;
inline constexpr std::size_t kRecordCacheOffset = 548;
inline constexpr std::size_t kRecordCacheEntrySize = 260;
inline constexpr std::size_t kRecordCacheCountOffset = 3148;

// One marshalled key as the record stores it.
struct RecordKey {
  std::uint32_t length = 0;  // 0..256
  std::uint8_t value[kRecordKeyField]{};
};

struct RecordStatus {
  std::int32_t securityOn = 0;
  std::int32_t keyCount = 0;
  std::int32_t FELK_compatible = 0;
  RecordKey key;
};

// The record's contents apart from its sequence number.
struct SecurityRecord {
  RecordStatus previous;
  RecordStatus current;
  RecordKey cache[kRecordCacheEntries];
  std::uint32_t keyCacheCount = 0;
};
