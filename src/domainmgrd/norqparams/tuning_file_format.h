// The tuning file of a peer domain: the five tuning values of the topology
// and group daemons, written by the node that changes them and carried to
// every node in the domain's versioned update (as "<var>/<id>/cfg/norq.params").
// Plain text, one value a line, exactly:
//
//   "TSLogSize  = %d\n"
//   "TSFixedPriority   = %d\n"
//   "TSPinnedRegions   = %u\n"
//   "GSLogSize = %d\n"
//   "GSMaxDirSize  = %d\n"
//
// A reader takes the lines in any order with any blanks around "=": each of
// the five names once, a decimal number that fits its type (TSPinnedRegions
// 0 to 7), lines of at most kMaxTuningLine bytes, the file at most
// kMaxTuningFile bytes; empty lines are skipped. Anything else makes the
// file malformed.
#pragma once

#include <cstddef>

namespace dmg {

inline constexpr std::size_t kMaxTuningFile = 4096;
inline constexpr std::size_t kMaxTuningLine = 128;
inline constexpr unsigned kMaxPinnedRegions = 7;  // TEXT 1, DATA 2, STACK 4

}  // namespace dmg
