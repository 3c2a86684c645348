#include "platform/opctl/opctl_settings.h"

#include <cstdlib>

namespace opctl {

const char* const kSettingVariables[] = {"OPCTL_STATE_DIR",     "OPCTL_SOCKET_DIR",   "OPCTL_DEFS_FILE",
                                         "OPCTL_LOG_FILE",      "OPCTL_REPLY_TIMEOUT", "OPCTL_CANCEL_GRACE",
                                         "OPCTL_CURSOR_TTL",    "OPCTL_BUSY_WAIT",    "OPCTL_REQUEST_WAIT", nullptr};

namespace {
std::string env_or(const char* name, const std::string& fallback) {
  const char* v = std::getenv(name);
  return (v && *v) ? std::string(v) : fallback;
}
}  // namespace

std::string state_dir() { return env_or("OPCTL_STATE_DIR", "/var/kz/opctl"); }
std::string socket_dir() { return env_or("OPCTL_SOCKET_DIR", "/var/kz/opctl/soc"); }
std::string defs_file() { return env_or("OPCTL_DEFS_FILE", state_dir() + "/subsystems.def"); }
std::string log_file() { return env_or("OPCTL_LOG_FILE", state_dir() + "/log/opctlmd.log"); }
std::string master_socket_path() { return socket_dir() + "/master"; }
std::string reply_socket_path() { return socket_dir() + "/reply"; }
std::string subsystem_log_dir() { return state_dir() + "/log"; }

int seconds_setting(const char* name, int fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  char* end = nullptr;
  long n = std::strtol(v, &end, 10);
  if (*end != '\0' || n < 1 || n > 86400) return fallback;
  return static_cast<int>(n);
}

}  // namespace opctl
