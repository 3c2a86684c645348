// netmon.cf: fixed hosts to ping when the local adapter is quiet.
#include <netdb.h>

#include <cstdlib>
#include <cstring>

#include "netmon/health/netmon_library.h"
#include "netmon/health/nm_internal.h"

#ifndef NETMON_CF_FALLBACK_1
#define NETMON_CF_FALLBACK_1 ""
#endif
#ifndef NETMON_CF_FALLBACK_2
#define NETMON_CF_FALLBACK_2 ""
#endif

namespace {
constexpr int kLineMax = 240;
}

std::vector<std::string> nm_netmon_cf_paths() {
  std::vector<std::string> paths;
  const char* realm = std::getenv("HA_NIM_REALM");
  // This path goes in first, so it precedes the fallbacks in the returned list.
  if (realm != nullptr && std::strcmp(realm, "CLUSTER") == 0) paths.emplace_back("/var/kz/cfg/netmon.cf");
  for (const char* p : {NETMON_CF_FALLBACK_1, NETMON_CF_FALLBACK_2})
    if (p[0] != '\0') paths.emplace_back(p);
  return paths;
}

// A file that cannot be opened gives an empty list, the same as one without usable hosts. Reading
// stops at NM_MAX_PING_HOSTS entries.
std::vector<sockaddr_in> nm_read_netmon_cf(const std::string& path) {
  std::vector<sockaddr_in> hosts;
  FILE* f = std::fopen(path.c_str(), "r");
  if (f == nullptr) return hosts;
  char line[kLineMax + 1];
  while (hosts.size() < static_cast<std::size_t>(NM_MAX_PING_HOSTS) && std::fgets(line, sizeof line, f) != nullptr) {
    std::size_t len = std::strlen(line);
    if (len > 0 && line[len - 1] == '\n') {
      line[--len] = '\0';
    } else if (len == kLineMax) {
      // The rest of an over-long line is not a line of its own.
      int c;
      // A line of exactly 240 characters also comes here, and then only its newline is consumed. A
      // short last line without a newline does not, as len is below kLineMax.
      while ((c = std::fgetc(f)) != EOF && c != '\n') {
      }
    }
    if (char* hash = std::strchr(line, '#')) *hash = '\0';
    char* save = nullptr;
    // Only the first word of a line counts. Blank lines and pure comment lines yield none, and the
    // \r delimiter copes with CRLF line ends.
    char* word = strtok_r(line, " \t\r", &save);
    if (word == nullptr) continue;
    addrinfo hints{};
    // Restricting the lookup to IPv4 is what makes the fixed-size copy into a sockaddr_in below
    // valid. Only the first address of a host is used.
    hints.ai_family = AF_INET;
    addrinfo* result = nullptr;
    if (getaddrinfo(word, nullptr, &hints, &result) != 0 || result == nullptr) {
      diagf("nm_read_netmon_cf", "Cannot resolve host %s from %s; skipped.\n", word, path.c_str());
      continue;
    }
    sockaddr_in a{};
    std::memcpy(&a, result->ai_addr, sizeof a);
    a.sin_port = 0;
    freeaddrinfo(result);
    hosts.push_back(a);
  }
  std::fclose(f);
  return hosts;
}
