// tavccp_rsp: the common start of every response record (56 bytes), the error
// argument descriptors, and the answers to the set-up commands. Offsets from
// the start of the record, fields in the group's byte order; offsets count from
// the record start, 0xFFFFFFFF is "none"; a record is a multiple of 8 long.
//
//   0  u32 rsp_length      length of the record
//   4  u32 rsp_code        cmd_code of the command answered
//   8  u32 rsp_id          cmd_id of the command answered
//   12 u32 rsp_flags       bit 0 last record for the command; bit 2 (start
//                          session answer) version negotiation follows
//   16 u32 rsp_reserved    0xFFFFFFFF, or the client's registration id
//   20 u32 rsp_rmdata_off  resource manager's data block, or none
//   24 u32 rsp_rmdata_len  its length, 0 when none
//   28 u32 rsp_v10_word    0 on a version 0x10 session, 0xFFFFFFFF later
//   32 u32 rsp_error       error code, 0 success
//   36 u32 rsp_ffdc_off    NUL-terminated first-failure id, or none
//   40 u32 rsp_msg_off     NUL-terminated error message text, or none
//   44 u32 rsp_args_off    error argument descriptors, or none
//   48 u32 rsp_nargs       number of descriptors
//   52 u32 rsp_route_off   24-byte routing trailer of relayed answers, or none
//
// Error argument descriptor (16 bytes): u32 kind (0 int32, 2 int64, 5 string),
// u32 0, then 8 value bytes: an int32 in the first four, an int64 in all
// eight, for a string a u32 offset (from the record start) of its text. Other
// kinds carry their 8 bytes as one 64-bit value.
//
// Answers to set-up commands: two words after the common part, then optional
// data at 64, padded to a multiple of 8:
//   1 start session, 2 authenticate, 0x2d methods: 56 = 64 when data follows,
//                                                  else none; 60 = its length
//   0x2c version negotiation: 56 = 0; 60 = the version chosen, 0 when none
//   0x37 protection check: 56 = 1 when signing is now in force, else 0; 60 = 0
//   0x2e session information: 56 = 0; 60 = 0
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavp {

inline constexpr std::size_t kRspCommonSize = 56;
inline constexpr std::size_t kOffRspLength = 0;
inline constexpr std::size_t kOffRspCode = 4;
inline constexpr std::size_t kOffRspId = 8;
inline constexpr std::size_t kOffRspFlags = 12;
inline constexpr std::size_t kOffRspReserved = 16;
inline constexpr std::size_t kOffRspRmdataOff = 20;
inline constexpr std::size_t kOffRspRmdataLen = 24;
inline constexpr std::size_t kOffRspV10Word = 28;
inline constexpr std::size_t kOffRspError = 32;
inline constexpr std::size_t kOffRspFfdcOff = 36;
inline constexpr std::size_t kOffRspMsgOff = 40;
inline constexpr std::size_t kOffRspArgsOff = 44;
inline constexpr std::size_t kOffRspNargs = 48;
inline constexpr std::size_t kOffRspRouteOff = 52;
inline constexpr std::size_t kRouteTrailerSize = 24;

inline constexpr std::uint32_t kRspLast = 0x1;
inline constexpr std::uint32_t kRspNegotiate = 0x4;

inline constexpr std::size_t kErrArgSize = 16;
inline constexpr std::uint32_t kArgInt32 = 0;
inline constexpr std::uint32_t kArgInt64 = 2;
inline constexpr std::uint32_t kArgString = 5;

// Set-up answers.
inline constexpr std::size_t kOffSetupWord56 = 56;
inline constexpr std::size_t kOffSetupWord60 = 60;
inline constexpr std::size_t kSetupRspSize = 64;
inline constexpr std::size_t kOffSetupData = 64;

// Error codes of the set-up and of the framing.
inline constexpr std::uint32_t kErrNoCommonVersion = 0x20001;
inline constexpr std::uint32_t kErrOrderedOtherBad = 0x30001;
inline constexpr std::uint32_t kErrOrderedNotValidated = 0x30036;
inline constexpr std::uint32_t kErrScopeUnavailable = 0x30044;
inline constexpr std::uint32_t kErrSecurityFunction = 0x70001;
inline constexpr std::uint32_t kErrNotAuthenticated = 0x70002;

inline std::size_t round8(std::size_t n) { return (n + 7) & ~std::size_t{7}; }

}  // namespace tavp
