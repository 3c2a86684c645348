// Adapter and group identifiers of the topology protocol.
//
// An identifier is two 32-bit words: the address word (an adapter's IPv4 address,
// held as the socket layer gives it, so in network byte order in memory) and the
// instance word (bits 31..27 the host-bit count of the subnet mask, bits 26..0 an
// instance number from the time of day). An adapter identifier names one incarnation
// of an adapter; a group identifier one incarnation of a group (the address of the
// adapter that formed it and an instance made when it formed). On the wire see
// id_codec.h. Plain values; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

// Address sentinels, host-order values stored in address words.
inline constexpr std::uint32_t UNKNOWN_IP_ADDR = 0xFFFFFFFE;   // no such address known
inline constexpr std::uint32_t DISABLED_IP_ADDR = 0xFFFFFFFF;

// The first hop of the local node's own route (127.0.0.1 as a host integer, as the
// route table publishes it): a routed payload for this node goes to the loopback path.
inline constexpr std::uint32_t kLoopbackRouteAddress = 0x7F000001;

inline constexpr std::uint32_t kInstanceNumberMask = 0x7FFFFFF;  // bits 26..0
inline constexpr int kInstanceMaskBitsShift = 27;

// Bit 27 of an instance word in the member lists of adapter notifications: the
// adapter died because a configuration refresh removed it.
inline constexpr std::uint32_t kDiedBecauseRemovedFlag = 0x08000000;

struct GSid_t {
  std::uint32_t w[2];

  constexpr std::uint32_t& operator[](std::size_t i) { return w[i]; }
  constexpr const std::uint32_t& operator[](std::size_t i) const { return w[i]; }
  friend constexpr bool operator==(const GSid_t&, const GSid_t&) = default;
};
using GSgid_t = GSid_t;

// Both words equal.
constexpr bool SAME(const GSid_t& a, const GSid_t& b) { return a == b; }
// destination := source (source first, as everywhere in the protocol code).
constexpr void COPY_ID(const GSid_t& source, GSid_t& destination) { destination = source; }
constexpr std::uint32_t ADDRESS_OF_ID(const GSid_t& id) { return id.w[0]; }

// The address word ANDed with the subnet mask whose host-bit count is in bits
// 31..27 of the instance word (a count of 0 gives an all-ones mask).
std::uint32_t SUBNET_OF_ID(const GSid_t& id);

// maskbits << 27 | (seconds & 0x7FFFFFF); maskbits is taken modulo 32.
std::uint32_t build_adapter_instance_number(std::uint32_t seconds, unsigned maskbits);

// Sets the address word to 0; the instance word is left as it is.
constexpr void clear_GSid(GSid_t& id) { id.w[0] = 0; }
constexpr void clear_GSgid(GSgid_t& gid) { gid.w[0] = 0; }

// Signed distance between the 27-bit instance numbers of two instance words (the
// host-bit field ignored), allowing for wrap-around: positive when inst1 is the newer.
// At a distance of exactly 2^26 the larger number counts as the older.
int id_instance_number_compare(std::uint32_t inst1, std::uint32_t inst2);
