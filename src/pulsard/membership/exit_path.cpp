#include "pulsard/membership/exit_path.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

#include "pulsard/membership/protocol_engine.h"

int exit_status_for_code(int code) { return code > 0 ? 255 : (code & 0xFF); }

std::string exit_reason_text(int code) {
  switch (code) {
    case SIGQUIT: return "Signal SIGQUIT";
    case SIGINT: return "Signal SIGINT";
    case SIGTERM: return "Signal SIGTERM";
    case 64: return "OPCTL";
    default: return "Internal " + std::to_string(code) + "\n";
  }
}

void ProtocolEngine::disable_adapters_for_exit() {
  EngineScope scope(*this);
  const char* keep = std::getenv("HB_DONT_DISABLE_ADAPTERS_ON_EXIT");
  if (keep != nullptr && std::strcmp(keep, "YES") == 0) return;
  info(895, "Received a request to EXIT. Marking local adapters as disabled.\n");
  for (int o = 0; o < kMaxOffsets; ++o) {
    if (!adapter_enabled[o]) continue;
    CurAdap = o;
    handle_disable_adapter(o);
  }
  // Give the death reports a moment to leave before the modules go.
  clock_->sleep_usec(1000000);
}
