// The frame and the request envelope: everything that crosses the
// authentication daemon's local socket, in both directions.
//
// Frame:
//   offset  width  field
//        0      4  body length N, unsigned, big-endian (these 4 bytes not counted)
//        4      N  body: one envelope
//
// Envelope, nine unsigned 32-bit big-endian words, then the payload:
//   offset  word  field            request                 reply
//        0     0  protocol magic   0x77656D70              copied
//        4     1  protocol version 1                       copied
//        8     2  service id       e.g. 0x68626173 "hbas"  copied
//       12     3  request id       e.g. 0x61637163 "acqc"  copied
//       16     4  status           0                       0, 100, 101, 109
//       20..28 5-7 sender's words  (0 from the starter)    copied
//       32     8  payload length P
//       36     P  payload (a service record)
// The busy reply is built before a request is read: words 0 and 1 as in a
// request, status 109, every other word 0, no payload.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cas {

constexpr std::size_t kFrameLengthBytes = 4;
constexpr std::size_t kEnvelopeWords = 9;
constexpr std::size_t kEnvelopeHeaderBytes = 4 * kEnvelopeWords;

constexpr std::uint32_t kEnvelopeMagic = 0x77656D70;
constexpr std::uint32_t kEnvelopeVersion = 1;

// Word indexes.
enum : std::size_t {
  kWordMagic = 0,
  kWordVersion = 1,
  kWordService = 2,
  kWordRequest = 3,
  kWordStatus = 4,
  kWordPayloadLength = 8,
};

// Status values the daemon puts in word 4.
constexpr std::uint32_t kStatusNoService = 100;
constexpr std::uint32_t kStatusNoRequest = 101;
constexpr std::uint32_t kStatusBusy = 109;

// Services and requests (their big-endian bytes spell the letters).
constexpr std::uint32_t kServiceHba = 0x68626173;   // "hbas"
constexpr std::uint32_t kServiceCas = 0x63616973;   // "cais"
constexpr std::uint32_t kRequestAcquire = 0x61637163;       // "acqc"
constexpr std::uint32_t kRequestAuthenticate = 0x61757468;  // "auth"
constexpr std::uint32_t kRequestAuthAcquire = 0x61637161;   // "acqa"
constexpr std::uint32_t kRequestCasSetup = 0x73657475;      // "setu"

// No frame is longer: a length word above it ends the connection unread.
constexpr std::uint32_t kMaxFrameBody = 131072;

}  // namespace cas

// An envelope in memory: the eight header words in host order, the payload
// length and the payload it owns (malloc).
struct cas_xdata {
  std::uint32_t xd_words[8];
  std::uint32_t xd_length;
  unsigned char *xd_payload;
};
