#include "pulsard/config/startup_settings.h"

#include <cstring>

pulsar_startup::pulsar_startup() {
  for (int o = 0; o < kMaxNetworks; ++o) {
    broadcast_enabled[o] = 1;
    adapter_force_disable[o] = 0;
  }
}

std::string program_basename(const char* argv0) {
  if (argv0 == nullptr) return "pulsard";
  const char* slash = std::strrchr(argv0, '/');
  return slash ? slash + 1 : argv0;
}
