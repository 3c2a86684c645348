// The host's static data as the system tells it now: host name, processor
// counts, real memory, operating system, kernel, distribution and
// architecture. Texts are in the process code set.
#pragma once

#include <cstdint>
#include <string>

namespace sysgauge::host {

struct HostStatic {
  std::string hostName;
  std::uint32_t numProcessors = 0, numOnlineProcessors = 0;
  std::int64_t realMemSize = 0;  // KiB
  std::string osName, kernelVersion, machine;
};

// The host name (throws RMOperError naming "gethostname").
std::string current_host_name();
// The real memory size from the metrics library (throws RMOperError naming
// "mt_get_datagroup").
std::int64_t getTotalRam();
// Everything but the distribution (throws for "gethostname", "uname",
// "mt_get_datagroup").
HostStatic current_static();

}  // namespace sysgauge::host
