/*
 * Builds the socket path: the environment variant picks the domain and base, and the other joins
 * them and returns an empty string when the limit is passed.
 */
#include "proto/hb_client/server_socket_path.h"

#include <cstdlib>

std::string server_socket_path(const char* base, const char* domain) {
  std::string path = base && *base ? base : kDefaultServerSocketBase;
  if (domain && *domain) {
    path += '.';
    path += domain;
  }
  return path.size() > kMaxServerSocketPath ? std::string() : path;
}

std::string server_socket_path_from_environment() {
  const char* domain = std::getenv("HA_DOMAIN_NAME");
  // A variable set to an empty string counts as unset.
  if (!domain || !*domain) domain = std::getenv("HA_SYSPAR_NAME");
  return server_socket_path(std::getenv("HB_SERVER_SOCKET"), domain);
}
