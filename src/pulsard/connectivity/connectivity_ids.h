// Group identifiers with a fixed meaning in the node connectivity table and the
// connectivity messages, and the bit helpers of their 257-byte node bitmaps.
//
// A cell or a message entry names a real group, or the disabled group id (the
// adapter is disabled, or alone in its group) or the unknown group id (nothing is
// known, or the sender will not tell). Node n of a byte bitmap is bit
// 0x80 >> (n mod 8) of byte n / 8, the layout of node_bitmap. Plain values; any thread.
#pragma once

#include <cstdint>

#include "hb_common/types/adapter_id.h"

inline constexpr GSgid_t kDisabledGroupId{{DISABLED_IP_ADDR, 0}};
inline constexpr GSgid_t kUnknownGroupId{{UNKNOWN_IP_ADDR, 0}};
// UNKNOWN_IP_ADDR as read from a host of the other byte order.
inline constexpr std::uint32_t UNKNOWN_IP_REVERSE = 0xFEFFFFFF;

inline constexpr int CCST_INVALID_NODE_NUMBER = -1;
inline constexpr int BIT_ISSET_DONT_USE_CURSOR = -1;

// Neither the disabled nor the unknown address word: a real group.
constexpr bool is_real_group(const GSgid_t& g) { return g.w[0] != DISABLED_IP_ADDR && g.w[0] != UNKNOWN_IP_ADDR; }

inline void bit_set(std::uint8_t* bits, int n) { bits[n / 8] |= static_cast<std::uint8_t>(0x80 >> (n % 8)); }
inline void bit_clear(std::uint8_t* bits, int n) { bits[n / 8] &= static_cast<std::uint8_t>(~(0x80 >> (n % 8))); }
inline bool bit_isset(const std::uint8_t* bits, int n) { return (bits[n / 8] & (0x80 >> (n % 8))) != 0; }
inline bool byte_isclear(const std::uint8_t* bits, int n) { return bits[n / 8] == 0; }
