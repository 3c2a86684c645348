#pragma once
// The topology daemon's UDP port for a domain's topology port.
//
// A peer domain carries its topology port (the domain's TSPort, 12347 unless
// its creator gave another) and the topology subsystem's definition hands it
// on as KZ_PULSAR_PORT. The topology daemon takes as its port (HB_SOCKET)
// only 4880 to 4899 and answers any other value with an error line
// ("2523-013 ... expecting 4880 - 4899") before it falls back to 4890. The
// two ranges disagree, and every domain made with the default would log an
// error at each start; so the start program hands the daemon a domain port
// it takes as it stands, and for any other port the daemon's own default,
// with one informational line that says why.
#include <string>

namespace subsysctl {

inline constexpr long kTopologyPortMin = 4880;
inline constexpr long kTopologyPortMax = 4899;
inline constexpr long kTopologyPortDefault = 4890;

struct TopologyPort {
  std::string hbSocket;  // the value for HB_SOCKET
  std::string note;      // "" or the informational line (no newline)
};

// `domainPort` is KZ_PULSAR_PORT as the subsystem's definition carries it.
TopologyPort topology_daemon_port(const std::string& domainPort);

}  // namespace subsysctl
