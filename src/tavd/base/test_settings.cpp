/*
 * Reads test settings from the environment and ends the process with status 1 when a value is
 * malformed or out of range. Each reader returns the caller's default, unchecked, if the variable
 * is unset. check_all runs the same readers over the tables below, so a setting must be listed
 * there to be checked at start-up.
 */
#include "tavd/base/test_settings.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tavd_test_settings {

namespace {

[[noreturn]] void bad(const char* name, const char* value, const char* what) {
  std::fprintf(stderr, "tavd: the test setting %s=%s is not %s\n", name, value, what);
  std::fflush(stderr);
  std::exit(1);
}

// Both bounds are inclusive.
struct number_setting {
  const char* name;
  std::uint64_t lo, hi;
};

// Every number the tests may give, with what it may be.
constexpr number_setting kNumbers[] = {
    {"KZ_TAV_TCP_PORT", 1, 65535},                      // alloc/misc.h
    {"KZ_TAV_UDP_PORT", 1, 65535},                      // peer/peer_channel.cpp
    {"KZ_TAV_SETUP_TIMEOUT", 1, 3600},                  // cci/cci.h, seconds
    {"KZ_TAV_MAX_SESSIONS_PER_USER", 1, 231},           // limits/client_limits.h
    {"KZ_TAV_ROOT_RESERVE", 0, 200},
    {"KZ_TAV_MAX_SESSION_OUTPUT", 65536, 0xFFFFFFFFu},
    {"KZ_TAV_MAX_USER_BUFFERED", 65536, ~0ull >> 1},
    {"KZ_TAV_MAX_BUFFERED", 65536, ~0ull >> 1},
    {"KZ_TAV_MAX_UNKNOWN_SETUP", 1, 200},
    {"KZ_TAV_MAX_UNKNOWN_SETUP_PER_SOURCE", 1, 200},
    {"KZ_TAV_UNKNOWN_SETUP_PREFIX", 8, 32},
    {"KZ_TAV_MAX_PEER_REGISTRATIONS", 1, 1048576},      // limits/peer_limits.h
    {"KZ_TAV_MAX_PEER_MATCH_SETS", 1, 65536},
    {"KZ_TAV_TEST_FUNCTION_LEVEL", 1, 11},              // env/function_level.h
};

constexpr const char* kPaths[] = {"KZ_TAV_VAR_DIR", "KZ_CFG_DIR", "KZ_TAV_TMP_DIR",  // base/paths.h
                                  "KZ_TAV_INSTALL_DIR"};                            // cdef/cdef_paths.h

}  // namespace

std::uint64_t number(const char* name, std::uint64_t dflt) {
  const char* v = std::getenv(name);
  if (!v) return dflt;
  // A name missing from kNumbers keeps the range 0 to 0, so any value but zero would end the
  // process; a new setting needs its row in the table.
  std::uint64_t lo = 0, hi = 0;
  for (const number_setting& s : kNumbers)
    if (std::strcmp(s.name, name) == 0) lo = s.lo, hi = s.hi;
  char* end = nullptr;
  errno = 0;
  // strtoull by itself would skip leading blanks and accept a sign, turning -1 into a huge number.
  // Requiring a digit first leaves `end` null for such input and for an empty value, which the
  // next test refuses. It also refuses trailing characters, as in 80x, and overflow, through
  // errno.
  unsigned long long n = *v >= '0' && *v <= '9' ? std::strtoull(v, &end, 10) : 0;
  if (!end || *end || errno != 0 || n < lo || n > hi) {
    char what[96];
    std::snprintf(what, sizeof what, "a whole number from %llu to %llu", static_cast<unsigned long long>(lo),
                  static_cast<unsigned long long>(hi));
    bad(name, v, what);
  }
  return n;
}

// Only the leading slash is checked, not whether the path exists.
std::string path(const char* name, const std::string& dflt) {
  const char* v = std::getenv(name);
  if (!v) return dflt;
  if (*v != '/') bad(name, v, "an absolute path");
  return v;
}

std::uint32_t ipv4(const char* name, std::uint32_t dflt) {
  const char* v = std::getenv(name);
  if (!v) return dflt;
  in_addr a{};
  if (::inet_pton(AF_INET, v, &a) != 1) bad(name, v, "an IPv4 address");
  return a.s_addr;
}

void check_all() {
  for (const char* p : kPaths) path(p, "");
  // The defaults passed here are irrelevant, since the results are dropped and only the exit on a
  // bad value counts.
  for (const number_setting& s : kNumbers) number(s.name, 0);
  ipv4("KZ_TAV_TCP_ADDRESS", 0);  // cci/cci.h
}

}  // namespace tavd_test_settings
