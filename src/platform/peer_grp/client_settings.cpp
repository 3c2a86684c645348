#include "platform/peer_grp/client_settings.h"

#include <cstdlib>

std::string client_socket_path() {
  const char* p = std::getenv("COHORTD_SUPP_SOCK");
  return p && *p ? std::string(p) : std::string(kDefaultClientSocketPath);
}

int client_timeout_ms() {
  const char* t = std::getenv("PEER_GRP_CLIENT_TIMEOUT");
  if (!t || !*t) return 10000;
  char* end = nullptr;
  long v = std::strtol(t, &end, 10);
  if (*end || v < 1 || v > 3600) return 10000;
  return static_cast<int>(v * 1000);
}
