/*
 * Polls the two threads in turn, 100 steps of 100 ms each, so the worst case is about 20 s.
 * Heartbeating must be stopped and the receiver disabled beforehand, or neither wait can succeed.
 */
#include "netmon/runtime/thread_quiesce.h"

#include <unistd.h>

#include "netmon/runtime/nim_log.h"
#include "netmon/runtime/receive_thread.h"
#include "netmon/runtime/send_thread.h"

namespace {
constexpr int kQuiesceWaitSteps = 100;  // 100 ms each
}

void wait_for_threads_to_quiesce(send_thread& sender, receive_thread& receiver) {
  int i = 0;
  while (!sender.is_thread_idle_fct() && i++ < kQuiesceWaitSteps) usleep(100 * 1000);
  nim_logf(2, sender.is_thread_idle_fct() ? "Send thread quiesced.\n" : "Send thread NOT yet quiesced.\n");
  bool acked = false;
  // The query clears the mark, so its result is kept for the log line.
  for (i = 0; !(acked = receiver.is_disabled_ack_fct()) && i < kQuiesceWaitSteps; ++i) usleep(100 * 1000);
  nim_logf(2, acked ? "Receive thread quiesced.\n" : "Receive thread NOT yet quiesced.\n");
}
