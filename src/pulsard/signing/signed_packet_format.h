// Where a daemon packet carries its signature (packet layout in
// pulsard/protocol/packet.h).
//
// Signing information sits in the first 8 bytes (Treceive), written in the
// sender's byte order like every other integer of the header:
//
//  off  width  field              unsigned   signed, realms TELVO and CLUSTER   signed, realm FELK
//   0   4      Treceive seconds   0          key version                        key version
//   4   4      Treceive usec      0          signature length S (1..1024)       first 4 signature bytes,
//                                                                               as they came
//  12   4      len                body       body length + S                    body length
//  76   len    message            body       S signature bytes, then the body   body
//
// The signed data is the 68 header bytes from offset 8 (kind to the end of
// origin) as they stand on the wire, with len holding the body length, and,
// outside FELK, the body after them. Treceive itself is not signed: a changed
// version or length only makes the check fail. The build time in `reserved`
// (offset 56) is signed, which is what lets a receiver bound a packet's age.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t kSigInfoVersionOffset = 0;  // Treceive seconds
inline constexpr std::size_t kSigInfoLengthOffset = 4;   // Treceive microseconds
inline constexpr std::size_t kSignedHeaderOffset = 8;    // kind
inline constexpr std::size_t kSignedHeaderSize = 68;     // kind .. end of origin
inline constexpr std::size_t kPacketLenOffset = 12;
inline constexpr std::size_t kPacketReservedOffset = 56;

// Bounds of a signature placed in the body.
inline constexpr std::int32_t kMinBodySignature = 1;
inline constexpr std::int32_t kMaxBodySignature = 1024;
// Bytes of the signature a FELK packet carries in Treceive microseconds.
inline constexpr std::size_t kShortSignatureBytes = 4;

// Largest difference, in seconds, between a signed packet's build time and the
// receiver's clock.
inline constexpr std::int64_t kReplayWindowSeconds = 120;
