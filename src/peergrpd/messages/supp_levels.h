// The client-layer levels this daemon speaks and the levels from which the
// group features are offered to a provider's client.
#pragma once

#include <cstdint>

using ProviderInstance = std::uint16_t;
// Index into a member list of a group or of a node entry; -1 for none.
using SVSuppIndex = std::int32_t;

// This daemon's own client-layer level.
constexpr std::uint16_t ourSuppVersion = 15;
// The lowest client level that understands expel (odd provider serials).
constexpr std::uint16_t ourSuppExpelLevel = 2;
constexpr std::uint16_t ourSuppDeactOnFailureLevel = 3;
constexpr std::uint16_t ourSuppChangeAttrLevel = 4;
constexpr std::uint16_t ourSuppGoodbyeLevel = 4;
constexpr std::uint16_t ourSuppFFDCLevel = 5;
// From this client and domain level a rejected protocol still carries its
// state value and provider message.
constexpr std::uint16_t ourSuppPBMOnRejectLevel = 5;
constexpr std::uint16_t ourSuppScatterGatherLevel = 16;
