// The monotonic clock in milliseconds on which both sides of the socket
// measure their deadlines.
#pragma once

#include <time.h>

#include <cstdint>

namespace cas {

inline std::int64_t monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace cas
