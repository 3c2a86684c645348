// The serial heartbeat frame: how one daemon packet travels over an RS-232 link.
//
//   offset  width  field
//   0       1      start byte 0xA5 (HB_STARTCHAR)
//   1       4      i32 packetLength  data bytes, plus 8 when a trailer follows
//   5       4      u32 checkSum      sum of every data and trailer byte, each taken
//                                    as an unsigned 8-bit value
//   9       n      data              the daemon packet (n = packetLength - 8 with a
//                                    trailer, packetLength without)
//   9+n     4      u32 Magic0        0xFFF0E1D2   } trailer
//   13+n    2      u16 Magic1        0xC3B4       }
//   15+n    2      u16 checkSum      serial_word_checksum of the data
//
// Offsets are those of the logical frame. Every word is little-endian (the
// sender's order; both ends of a link are x86 nodes). On the line every byte 0xA5
// of header, data and trailer is sent twice, so a single 0xA5 only ever starts a
// frame. Frames without a trailer (older peers) are accepted when their byte sum
// is right and no trailer magic sits near their end.
#pragma once

#include <cstddef>
#include <cstdint>

inline constexpr std::uint8_t HB_STARTCHAR = 0xA5;
inline constexpr std::uint32_t HB_SERIAL_TRAILER_MAGIC0 = 0xFFF0E1D2;
inline constexpr std::uint16_t HB_SERIAL_TRAILER_MAGIC1 = 0xC3B4;

inline constexpr std::size_t kSerialHeaderSize = 8;
inline constexpr std::size_t kSerialTrailerSize = 8;

// Byte offsets inside the header and the trailer.
inline constexpr std::size_t kSerialHeaderLengthOffset = 0;
inline constexpr std::size_t kSerialHeaderSumOffset = 4;
inline constexpr std::size_t kSerialTrailerMagic0Offset = 0;
inline constexpr std::size_t kSerialTrailerMagic1Offset = 4;
inline constexpr std::size_t kSerialTrailerSumOffset = 6;

inline constexpr int IO_BUFFER_SIZE = 10240;
// The stuffed frame a sender builds must fit its output buffer.
inline constexpr int kSerialOutputBufferSize = 2 * IO_BUFFER_SIZE;
// Data up to this length gets a trailer; from kSerialRefusedDataLength on it is refused.
inline constexpr int kSerialTrailerMaxData = 40928;
inline constexpr int kSerialRefusedDataLength = 40945;
// The largest packetLength a receiver takes.
inline constexpr int kSerialMaxPacketLength = IO_BUFFER_SIZE + 1;
// The largest daemon packet a sender frames: what a receiver can take with a trailer.
inline constexpr int kSerialMaxFrameData = kSerialMaxPacketLength - static_cast<int>(kSerialTrailerSize);
