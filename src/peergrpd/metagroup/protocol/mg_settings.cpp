/*
 * Parses the join retry interval on the first call and keeps it for the life of the process.
 */
#include "peergrpd/metagroup/protocol/mg_settings.h"

#include <cstdlib>

unsigned long MGJoinRetrySeconds() {
  static unsigned long seconds = [] {
    const char* v = std::getenv("COHORTD_JOIN_RETRY_INTERVAL");
    if (!v || !*v) return 60UL;
    char* end = nullptr;
    unsigned long n = std::strtoul(v, &end, 10);
    // Trailing characters reject the value: "90s" gives 60.
    return (end && *end == '\0' && n > 0) ? n : 60UL;
  }();
  return seconds;
}
