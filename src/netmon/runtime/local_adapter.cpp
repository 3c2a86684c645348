/*
 * Holds the adapter logic that does not depend on the kind of adapter: pacing, the retry count and
 * the reporting of repeated send failures.
 */
#include "netmon/runtime/local_adapter.h"

#include <unistd.h>

#include "netmon/runtime/daemon_link.h"
#include "netmon/runtime/nim_globals.h"
#include "hb_common/util/timer_time.h"

// With r reports sent this is 50 * (r + 1) squared, for example 3 * 150 = 450 after two.
int send_failure_report_threshold(int reports_sent) { return (reports_sent + 1) * (reports_sent * 50 + 50); }

void pacing_delay(timeval& last, timeval delay) {
  timeval now = nim_now();
  long usecs = delay.tv_sec * 1000000L + delay.tv_usec;
  Timer_pacing_delay(now, last, static_cast<unsigned long>(usecs));
}

local_adapter::local_adapter(std::unique_ptr<NIM_message_handlers> handlers) : handlers_(std::move(handlers)) {}

local_adapter::~local_adapter() = default;

void local_adapter::send_raw(nim_adap_addr_union_t, int, const char*) {}

bool local_adapter::receive_raw_non_blocking(nim_adap_addr_union_t*, int*, nim_block*) { return false; }

int local_adapter::send_attempts() const {
  // A count above INT32_MAX turns negative here and gives one attempt; INT32_MAX itself is kept,
  // as adding 1 would overflow.
  auto retries = static_cast<std::int32_t>(open_data_.num_send_retries);
  return retries < 0 ? 1 : retries == INT32_MAX ? INT32_MAX : retries + 1;
}

void local_adapter::note_send_failure(int err) {
  ++write_error_cnt_;
  if (write_error_cnt_ >= send_failure_report_threshold(error_notif_cnt_)) {
    send_error_notification(HA_NIM_ERROR_LEVEL_ERROR, HA_NIM_ERROR_CODE_WRITE, write_error_cnt_, err,
                            "value1: error count  value2: errno");
    // Counting restarts at zero, so the second report needs 200 further failures.
    ++error_notif_cnt_;
    write_error_cnt_ = 0;
  }
}
