#include "pulsard/main/daemon_input.h"

#include "pulsard/log/logging_thread.h"
#include "pulsard/main/engine_refresh.h"
#include "pulsard/nim/nim_control.h"
#include "pulsard/services/signals.h"
#include "pulsard/util/counting_semaphore.h"

bool daemon_input::wait(timeval timeout) {
  // Every round pushes what the main thread could not hand to the logging thread.
  flush_private_log_queue();
  if (selectCounter.waitForCount(timeout) < 1) return false;
  selectCounter.decrementCount();
  return true;
}

int daemon_input::handle_caught_signals() { return ::handle_caught_signals(); }

std::unique_ptr<packet_str> daemon_input::serve(ProtocolEngine&) {
  // Module messages: daemon packets among them go to the engine at once.
  nim_check_all_incoming();
  // A SIGHUP the signal thread recorded asks for a refresh.
  if (take_refresh_request()) daemon_refresh_request();
  return nullptr;
}
