// The group-leader message a voter attaches to its reject vote (the provider
// message of the vote), so that the proposer can name the node that refused
// and why. Numbers are in the sender's byte order, which bit 1 of the first
// byte names; the receiver converts. Offsets count from the first byte.
//
// Header (32 bytes):
//   offset size field
//   0      1    sourceEnv: 0x13 as written here; 16 or more marks a
//               group-leader message (a segment starts below 16); bit 1 set:
//               the numbers are little-endian
//   1      1    version: 2
//   2      2    reqCode: 257, an error message (the only kind)
//   4      4    length of the whole message, texts included
//   8      8    nodeId of the sender (0: no domain current)
//   16     4    nodeNumber of the sender (0: no domain current)
//   20     2    pad, 0
//   22     8    lcMessage: at most 7 characters and a NUL
//   30     2    padding, 0
// Error body:
//   32     4    initiator: node number the builder's caller names
//   36     4    error_id
//   40     4    msgset
//   44     4    msgnum
//   48     2    ffdc_ofs   offset of the first-failure id text (0: none)
//   50     2    msgcat_ofs offset of the catalog name (0: none)
//   52     2    defmsg_ofs offset of the default text (0: none)
//   54     2    argcnt
//   56     16n  arguments: u32 type (cu_error_arg_type_t), u32 pad, 8 bytes:
//               INT a 32-bit value in the first four bytes; LONG, LONG_LONG,
//               DOUBLE a 64-bit value; CHAR_STR a 32-bit text offset in the
//               first four bytes; VOID_PTR and others 0
//   ...         texts: first-failure id, catalog, default text (each only when
//               present), then each text argument in order; each with its
//               NUL, padded with zeros to a multiple of 4
//
// A reader takes nothing it has not checked against the message's length:
// the argument records must lie below the texts, every offset inside the
// message at or after them, and every text end with a NUL before the end.
#pragma once

#include <cstdint>

namespace dmg {

inline constexpr std::uint8_t kGSLSourceEnv = 0x13;
inline constexpr std::uint8_t kGSLLittleEndian = 0x02;
inline constexpr std::uint8_t kGSLVersion = 2;
inline constexpr std::uint16_t kGSLErrorRequest = 257;

inline constexpr unsigned kGSLHeaderSize = 32;
inline constexpr unsigned kGSLErrorBodyStart = 32;
inline constexpr unsigned kGSLArgsStart = 56;
inline constexpr unsigned kGSLArgSize = 16;
inline constexpr unsigned kGSLLcMessageSize = 8;
// The builder's first buffer: room for 8 arguments before the texts.
inline constexpr unsigned kGSLFirstBuffer = 192;

// The whole message stays within one provider message of the group daemon
// (2048 bytes): texts that do not fit are cut, arguments that do not fit left
// out.
inline constexpr unsigned kMaxGSLMsgSize = 2000;

// Field offsets.
inline constexpr unsigned kGSLOffReqCode = 2, kGSLOffLength = 4, kGSLOffNodeId = 8, kGSLOffNodeNumber = 16,
                          kGSLOffLcMessage = 22, kGSLOffInitiator = 32, kGSLOffErrorId = 36, kGSLOffMsgSet = 40,
                          kGSLOffMsgNum = 44, kGSLOffFfdc = 48, kGSLOffMsgCat = 50, kGSLOffDefMsg = 52,
                          kGSLOffArgCnt = 54;

}  // namespace dmg
