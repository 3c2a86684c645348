// Layouts of the typed buffers the security library exchanges between
// processes and mechanism modules. Every buffer starts with a type byte and a
// version byte; multi-byte numbers are big-endian.
//
//   0x81 mechanism list  u8 type, u8 version 1, then u32 codes (0 = "none")
//   0x82 mechanism ccdb  u8 type, u8 version (1 or 2), u32 mechanism code,
//                        version 2 only: u8 x1, u8 x2; then the mechanism's data
//   0x86 sealed data     u8 type, u8 caller's value, u32 mechanism code, data
//   0x87 client identity u8 type, u8 version, u64 node id, u32 mechanism code
//                        (0 = unauthenticated: the buffer ends after 18 bytes,
//                        bytes 14-17 zero), u32 flags (0x200 always set;
//                        0x400000 = a privilege set follows the name),
//                        u32 reserved 0, u16 L1, L1 bytes of the UTF-8 name
//                        with its NUL (L1 >= 2); with 0x400000: u16 L2 (0 ends
//                        the buffer), L2 bytes of the second name with its NUL,
//                        u32 group count G, G x (u16 length, UTF-8 name + NUL)
#pragma once

#include <cstddef>
#include <cstdint>

namespace mal {

inline constexpr std::uint8_t kTypeMechList = 0x81;
inline constexpr std::uint8_t kTypeCcdb = 0x82;
inline constexpr std::uint8_t kTypeSeal = 0x86;
inline constexpr std::uint8_t kTypeCid = 0x87;

inline constexpr std::size_t kHeadTv = 2;     // type and version: sec__buff_tv_len
inline constexpr std::size_t kHeadTvm = 6;    // and a mechanism code: sec__buff_tvm_len
inline constexpr std::size_t kHeadTvms = 8;   // and two extra bytes: sec__buff_tvms_len

inline constexpr std::size_t kCidNodeOff = 2;
inline constexpr std::size_t kCidCodeOff = 10;
inline constexpr std::size_t kCidFlagsOff = 14;
inline constexpr std::size_t kCidReservedOff = 18;
inline constexpr std::size_t kCidNameOff = 22;
inline constexpr std::size_t kCidUnauthSize = 18;

inline constexpr std::uint32_t kCidFlagRequired = 0x00000200u;
inline constexpr std::uint32_t kCidFlagPrivset = 0x00400000u;

}  // namespace mal
