// Settings of the client library, read from the environment at each setup.
#pragma once

#include <string>

inline constexpr const char* kDefaultClientSocketPath = "/var/ha/soc/peergrp/client_socket";

// "COHORTD_SUPP_SOCK", else the default.
std::string client_socket_path();
// "PEER_GRP_CLIENT_TIMEOUT" seconds (1 to 3600, default 10), in milliseconds.
int client_timeout_ms();
