// Small enumerations shared by the topology protocol's records and state.
#pragma once

#include <cstdint>

enum Hb_Rc : int { Hb_Success = 2, Hb_Failure = 3 };

enum Hb_Boolean : int { Hb_False = 0, Hb_True = 1 };

// "No entry" for indexes into the daemon's adapter table.
inline constexpr std::uint32_t kNoAdapterIndex = 0xFFFFFFFF;

// Carried in every daemon packet's status field.
enum Hb_Group_Status : std::int32_t { Hb_Group_Stable = 0, Hb_Group_Unstable = 1 };

// Index of the per-direction pairs: the upstream neighbour is the watched one, the
// downstream neighbour the one heartbeats go to.
enum Direction_t : int {
  EUpStream = 0,
  EDownStream = 1,
  EFirstDirection = 0,
  ELastDirection = 1,
  EOutOfRange = 2,
};
