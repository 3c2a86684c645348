// UDP ports for test daemons on loopback.
#pragma once

#include <vector>

namespace hatest {

// count distinct UDP ports that are free on 127.0.0.1 now. Every port is held
// until all are chosen, so two of them can never be the same; they are released
// on return for the daemons to bind. Throws std::runtime_error when none is free.
std::vector<int> FreeUdpPorts(int count);

}  // namespace hatest
