#include "pulsard/membership/exit_path.h"

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>

#include "pulsard/membership/protocol_engine.h"

// 255 for every positive code (SIGINT, SIGQUIT, SIGTERM, the controller's stop 64),
// the code itself otherwise (-2 gives 254). An exit signal ends with 255 here too, not
// with the 1 of a signal handler's own exit: the daemon's exit path is where exit
// signals lead (its stop record names "Signal SIGTERM" and the others, which only a
// signal that reaches it can give), and a SIGTERM that answered 1 or 255 depending on
// where the kernel delivered it would tell a caller nothing. The 1 stays for the last
// resort of a main thread that never reaches this exit (services/signals.cpp).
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
