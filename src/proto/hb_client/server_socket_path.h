// Where the topology daemon's local client socket is: the same rule for the daemon
// and for its clients.
//
// The path is the base ("HB_SERVER_SOCKET", default "/var/ha/soc/pulsar/server_socket"),
// followed by "." and the domain name when one is set ("HA_DOMAIN_NAME", else
// "HA_SYSPAR_NAME"). Pure functions over their arguments and the environment; any
// thread (the environment is read, never written).
#pragma once

#include <string>

inline constexpr const char* kDefaultServerSocketBase = "/var/ha/soc/pulsar/server_socket";
// A UNIX socket path holds at most 107 characters.
inline constexpr std::size_t kMaxServerSocketPath = 107;

// base (the default when null or empty) + "." + domain (when domain is not empty);
// empty when the result would be longer than 107 characters, rather than a cut path
// that names another socket.
std::string server_socket_path(const char* base, const char* domain);

// The same from the environment.
std::string server_socket_path_from_environment();
