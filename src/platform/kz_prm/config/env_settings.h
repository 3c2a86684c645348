// Settings the library reads from the environment at init (names in prm.h).
#pragma once

#include <cstdint>
#include <string>

namespace kzprm {

inline constexpr const char* kDefaultNodeTablePath = "/var/kz/cfg/kz_prm.nodes";

struct FaultSettings {
  int lossPercent = 0;
  int duplicatePercent = 0;
  int reorderPercent = 0;
  uint64_t seed = 0;  // 0 = pick one
  bool any() const { return lossPercent || duplicatePercent || reorderPercent; }
};

struct EnvSettings {
  std::string nodeTablePath = kDefaultNodeTablePath;
  int localNode = -1;  // -1 = find it in the table
  bool localNodeInvalid = false;  // set but not a node number
  FaultSettings faults;
  std::string keyFilePath;  // the domain key file; empty = none (the plain form)
  std::string traceFile;  // empty = no trace
  int timeUnitMs = 1000;  // what one second of PrmSet counts as (tests shorten it)
};

// Reads the settings from the current environment.
EnvSettings readEnvSettings();

}  // namespace kzprm
