// Protocol versions of the topology daemon.
//
// A version travels in every daemon packet header as two signed 16-bit fields
// (major @16, minor @18, message order). Peers of older versions are served in older
// forms.
#pragma once

#include <cstdint>

struct version {
  std::int16_t major;
  std::int16_t minor;
};

inline constexpr version kVersion_1_2{1, 2};                  // adapter configuration messages
inline constexpr version MoreThan16AdapNode_version{1, 8};    // configurations in the 32-byte form
inline constexpr version Scalability_version{1, 10};          // commit fragments
inline constexpr version InterOP_version{1, 12};
inline constexpr version FastHB_version{1, 14};               // sub-second heartbeat intervals
inline constexpr version kDaemonVersion{1, 14};               // this daemon's own

// 1 when a is older than b.
constexpr int OLDER_VERSION(version a, version b) {
  return a.major < b.major || (a.major == b.major && a.minor < b.minor);
}
constexpr int SAME_VERSION(version a, version b) { return a.major == b.major && a.minor == b.minor; }
// a when a.major <= b.major and a.minor < b.minor, else b: for equal majors the
// smaller of the two, the second on a tie.
constexpr version vmin(version a, version b) { return (a.major <= b.major && a.minor < b.minor) ? a : b; }
