/*
 * Reads the phase bound from the environment on the first call and keeps it in gPhaseBound. There
 * 0 means not read yet, which no accepted value can be, since the lowest is 2.
 */
#include "peergrpd/protocol/protocol_settings.h"

#include <cerrno>
#include <cstdlib>

#include "peergrpd/runtime/trace_stream.h"

namespace {
constexpr int kDefaultPhaseBound = 1000;
constexpr int kMinPhaseBound = 2;
constexpr int kMaxPhaseBound = 100000;
int gPhaseBound = 0;
}  // namespace

int ProtocolPhaseBound() {
  if (gPhaseBound != 0) return gPhaseBound;
  gPhaseBound = kDefaultPhaseBound;
  const char* text = std::getenv("COHORTD_MAX_PROTOCOL_PHASES");
  if (text && *text) {
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 10);
    // The whole text must be a number in range: "50x" stops at the x and is refused, and errno,
    // zeroed beforehand, catches overflow.
    if (errno == 0 && end && *end == '\0' && v >= kMinPhaseBound && v <= kMaxPhaseBound) {
      gPhaseBound = static_cast<int>(v);
    } else {
      GS_TRACE(TRACE_WARNING) << "COHORTD_MAX_PROTOCOL_PHASES [" << text << "] is not a number from "
                              << kMinPhaseBound << " to " << kMaxPhaseBound << "; using "
                              << kDefaultPhaseBound << "." << endl;
    }
  }
  return gPhaseBound;
}

void ResetProtocolSettings() { gPhaseBound = 0; }
