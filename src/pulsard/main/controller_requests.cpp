#include "pulsard/main/controller_requests.h"

#include <cerrno>
#include <string>
#include <vector>

#include "dae/dae.h"
#include "platform/deadman/vizad.h"
#include "pulsard/log/log_context.h"
#include "pulsard/log/log_writer.h"
#include "pulsard/log/message_catalog.h"
#include "pulsard/main/daemon_runtime.h"
#include "pulsard/nim/nim_control.h"
#include "pulsard/protocol/intervals.h"
#include "pulsard/services/dead_man_switch.h"
#include "pulsard/services/dms_start_options.h"
#include "pulsard/services/halt_action.h"

namespace {

refresh_entry g_refresh;

const char* prog() { return pulsar_log_ctx().progname.c_str(); }

// The request's error answer: the code when asked for codes, else an empty line.
void answer_error(bool send_code, int code) {
  if (send_code && code != -1)
    dae_error_printf("%d\n", code);
  else
    dae_error_printf("\n");
}

bool set_trip_period(int seconds) {
  ext_dms_expire = seconds;
  if (pulsar_daemon* d = the_daemon(); d != nullptr && d->engine) {
    ProtocolEngine& e = *d->engine;
    std::vector<const offset_timing*> configured;
    for (int o = 0; o < kMaxOffsets; ++o)
      if (e.state(o).in_use) configured.push_back(&e.state(o));
    e.daemonwide().ext_dms_expire_sec = seconds;
    adjust_daemonwide_time_intervals(e.daemonwide(), configured, d->startup.FIBRILLATE, seconds);
  }
  apply_dms_trip_period();
  return true;
}

int change_module(const char* name) {
  return vizad_change_module(name, nullptr, ext_dms_expire > 0 ? ext_dms_expire * 1000 : 0);
}

void set_client_expiration(int ms) {
  client_dms_expiration = timeval{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
}

void set_log_level(int level) { (void)vizad_log_level(level); }

void dms_start(const char* options) {
  bool tune_only = false, send_code = false;
  dms_option_targets t;
  t.set_trip_period_s = set_trip_period;
  t.change_module = change_module;
  t.set_halt_mode = haltOS_set_mode;
  t.set_client_expiration_ms = set_client_expiration;
  t.set_log_level = set_log_level;
  int rc = opctl_parse_parm_dms_start(options, t, tune_only, send_code);
  if (rc != 0) {
    answer_error(send_code, rc);
    return;
  }
  if (!tune_only) {
    pulsar_daemon* d = the_daemon();
    if (deadman.load() == 0 && pulsar_vizad_open(true, d ? d->reader.tsRealm : realm::CLUSTER) != 0) {
      answer_error(send_code, 1);
      return;
    }
    dae_inform_printf("%s", getmsg_pulsar_daemon(820));
    pulsar_imsg(760, prog(), log_current_offset());
    dms_start_nims();
  }
  dae_inform_flush();
}

void dms_stop() {
  if (deadman.load() > 0) {
    int rc = pulsar_vizad_stop();
    if (rc != 0) {
      int e = errno;
      dae_inform_printf(getmsg_pulsar_daemon(302), prog(), log_current_offset(), static_cast<long>(rc),
                        static_cast<long>(e));
      dae_inform_printf(getmsg_pulsar_daemon(764), prog(), log_current_offset());
      print_error("opctl_other_req", 302, prog(), log_current_offset(), static_cast<long>(rc), static_cast<long>(e));
      pulsar_imsg(764, prog(), log_current_offset());
      answer_error(true, rc);
      return;
    }
  } else {
    dms_engaged.store(false);
  }
  dae_inform_printf("%s", getmsg_pulsar_daemon(821));
  pulsar_imsg(761, prog(), log_current_offset());
  dms_stop_nims();
  dae_inform_flush();
}

void dms_state(short parm1) {
  if (!dms_engaged.load()) {
    dae_inform_printf("%s", getmsg_pulsar_daemon(821));
  } else {
    pulsar_daemon* d = the_daemon();
    const long reset = d && d->engine ? static_cast<long>(d->engine->daemonwide().TdmsResetInterval.tv_sec) : 1L;
    dae_inform_printf(getmsg_pulsar_daemon(822), reset, static_cast<long>(dms_trip_period_ms() / 1000));
  }
  if (parm1 != 0) {
    dae_inform_printf("client_dms_expiration=%d.%06d sec, kill_mode=%d\n", static_cast<int>(client_dms_expiration.tv_sec),
                      static_cast<int>(client_dms_expiration.tv_usec), haltOS_set_mode(-1));
    char buf[1024];
    vizad_status(buf, sizeof buf);
    dae_inform_printf("%s", buf);
  }
  dae_inform_flush();
}

}  // namespace

void set_refresh_entry(refresh_entry entry) { g_refresh = std::move(entry); }

void daemon_refresh_handler() {
  pulsar_daemon* d = the_daemon();
  const int saved = d && d->engine ? d->engine->current_offset() : 0;
  // The entry is set before the main loop serves the controller; before that a
  // refresh fails as one the list refuses.
  int rc = g_refresh.read_machines_refresh ? g_refresh.read_machines_refresh() : 1;
  if (rc == 0) {
    if (g_refresh.setup_quiescent_state) g_refresh.setup_quiescent_state();
  } else if (rc != 10) {
    // Written to the logs too: a SIGHUP has nobody to answer.
    print_error("daemon_refresh_handler", 301, prog(), log_current_offset());
    dae_error_printf(getmsg_pulsar_daemon(301), prog(), log_current_offset());
  }
  if (d && d->engine) d->engine->set_current_offset(saved);
}

int opctl_other_req(short request, short parm1, short, const void* parm3, int parm3_size) {
  switch (request) {
    case 556: {
      // The option string: at most what arrived, up to its terminating NUL.
      std::string options;
      if (parm3 != nullptr && parm3_size > 0) {
        const char* c = static_cast<const char*>(parm3);
        options.assign(c, strnlen(c, static_cast<std::size_t>(parm3_size)));
      }
      dms_start(parm3 != nullptr ? options.c_str() : nullptr);
      return 0;
    }
    case 557: dms_stop(); return 0;
    case 558: dms_state(parm1); return 0;
    case 999: opctl_status(false); break;
    default: break;
  }
  dae_inform_flush();
  return 0;
}

// The switch, the status and the log dump all read the engine's trip period.
int dms_trip_period_ms() {
  pulsar_daemon* d = the_daemon();
  if (d == nullptr || !d->engine) return ext_dms_expire > 0 ? ext_dms_expire * 1000 : 16000;
  const timeval& t = d->engine->daemonwide().TdmsExpireInterval;
  return static_cast<int>(t.tv_sec * 1000 + t.tv_usec / 1000);
}

void apply_dms_trip_period() {
  pulsar_daemon* d = the_daemon();
  if (d && d->rsock) d->rsock->set_dms_expire_ms(dms_trip_period_ms());
}
