#include "pulsard/main/daemon_input.h"

#include "pulsard/log/logging_thread.h"
#include "pulsard/main/controller_requests.h"
#include "pulsard/main/daemon_clients.h"
#include "pulsard/main/daemon_runtime.h"
#include "pulsard/main/prologue_snapshot.h"
#include "pulsard/nim/nim_control.h"
#include "pulsard/services/signals.h"
#include "hb_common/util/counting_semaphore.h"
#include "hb_common/util/hb_time.h"

namespace {

constexpr int kClientItemsPerWake = 64;

}  // namespace

bool daemon_input::wait(timeval timeout) {
  // Every round pushes what the main thread could not hand to the logging thread.
  flush_private_log_queue();
  pulsar_daemon* d = the_daemon();
  // What a prologue written on another thread says of the protocol state.
  if (d && d->engine) publish_prologue_snapshot(*d->engine);
  // Requests that wait their turn are served again soon, woken or not.
  const bool turns = d && d->clients && d->clients->started() && d->clients->monitor().requests_wait_their_turn();
  if (turns) {
    const timeval recheck{0, static_cast<suseconds_t>(ClientMonitor::kThrottleRecheck.count() * 1000)};
    if (sooner(recheck, timeout)) timeout = recheck;
  }
  if (selectCounter.waitForCount(timeout) < 1) return turns;
  selectCounter.decrementCount();
  return true;
}

int daemon_input::handle_caught_signals() {
  int rc = ::handle_caught_signals();
  // SIGHUP asks for a refresh when no controller does.
  if (take_refresh_request()) {
    pulsar_daemon* d = the_daemon();
    if (d == nullptr || d->OPCTL_socket < 0) daemon_refresh_handler();
  }
  return rc;
}

std::unique_ptr<packet_str> daemon_input::serve(ProtocolEngine&) {
  // Module messages: daemon packets among them go to the engine at once.
  nim_check_all_incoming();
  // Local clients: what is queued now, each client in turn. Bounded, so that the
  // protocol's deadlines are looked at again soon under a flood of requests.
  pulsar_daemon* d = the_daemon();
  if (d && d->clients && d->clients->started())
    for (int n = 0; n < kClientItemsPerWake && d->clients->monitor().serve_one(); ++n) {
    }
  return nullptr;
}
