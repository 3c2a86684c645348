#include "pulsard/admin/adapter_health.h"

#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pulsard/config/machines_list_reader.h"
#include "pulsard/log/log_context.h"
#include "pulsard/log/log_writer.h"
#include "pulsard/membership/protocol_engine.h"
#include "hb_common/util/hb_time.h"

namespace {

constexpr const char* kDefaultPath = "/usr/sbin/norq/bin/netmonAdapterHealth";
constexpr int kCannotExecute = 100;

std::string libnetmon_utility_path;

const char* prog() { return pulsar_log_ctx().progname.c_str(); }

void netmon_signal_handler(int) { ::_exit(1); }

std::string hex_word(std::uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "%0*X", 8, v);
  return b;
}

std::string addr_arg(std::uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof b, "0x%x", v);
  return b;
}

std::string base(const std::string& name) {
  char out[kNetNameLen];
  return get_net_basename(name.c_str(), out);
}

}  // namespace

void run_libnetmon(adapter_health_context& ctx) {
  ProtocolEngine& e = ctx.engine;
  const int o = e.current_offset();
  if (o < 0 || o >= kMaxOffsets || !e.state(o).in_use) return;
  if (libnetmon_utility_path.empty()) {
    ::signal(SIGCHLD, SIG_DFL);
    const char* p = std::getenv("HB_NETMON_PATH");
    libnetmon_utility_path = p && *p ? p : kDefaultPath;
  }
  server_state& s = e.state_for_update(o);
  if (s.libnetmon_util_pid != 0) {
    check_return_from_libnetmon(ctx, true);
    if (s.libnetmon_util_pid != 0) return;
  }
  if (s.myself.address == UNKNOWN_IP_ADDR || !e.send_receive_is_enabled(o) || (ctx.sim_death && ctx.sim_death()))
    return;

  // Everything the child needs is made before the fork.
  std::vector<std::string> args = {libnetmon_utility_path, addr_arg(s.myself.address)};
  const std::string my_base = ctx.netname ? base(ctx.netname(o)) : "";
  int other = -1;
  for (int pass = 0; pass < 2 && other < 0; ++pass)
    for (int p = 0; p < kMaxOffsets && other < 0; ++p) {
      if (p == o || !e.state(p).in_use || e.state(p).myself.address == UNKNOWN_IP_ADDR) continue;
      if (pass == 0 && !e.adapter_is_enabled(p)) continue;
      if (ctx.netname && base(ctx.netname(p)) == my_base) other = p;
    }
  if (other >= 0) args.push_back(addr_arg(e.state(other).myself.address));
  std::string list;
  for (int i = 0; i <= s.all_nodes.last_node; ++i) list += hex_word(s.all_nodes.node[i].defined) + ":";
  for (int i = 0; i <= s.service_list.last_id; ++i) list += hex_word(s.service_list.id[i].w[0]) + ":";
  list += hex_word(0xFFFFFFFF);
  args.push_back(list);
  args.push_back(std::string(s.myself.type, strnlen(s.myself.type, sizeof s.myself.type)));
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const char* path = libnetmon_utility_path.c_str();

  sigset_t all, saved;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &saved);
  pid_t pid = ::fork();
  if (pid == 0) {
    // Only async-signal-safe calls from here: the daemon's other threads are gone.
    ::syscall(SYS_close_range, 3U, ~0U, 0U);
    struct sigaction sa{};
    sa.sa_handler = netmon_signal_handler;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGQUIT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execv(path, argv.data());
    ::_exit(kCannotExecute);
  }
  pthread_sigmask(SIG_SETMASK, &saved, nullptr);
  if (pid < 0) {
    ccst_printf("run_libnetmon", "fork() error\n");
    return;
  }
  s.libnetmon_util_pid = pid;
  GET_MONOTONIC_TIME(s.Tnetmon);
}

void check_return_from_libnetmon(adapter_health_context& ctx, bool force) {
  ProtocolEngine& e = ctx.engine;
  const int o = e.current_offset();
  if (o < 0 || o >= kMaxOffsets || !e.state(o).in_use) return;
  server_state& s = e.state_for_update(o);
  timeval now;
  GET_MONOTONIC_TIME(now);
  if (!force) {
    if (!deadline_running(s.Tnetmon)) return;
    if (timercmp(&now, &s.Tnetmon, <)) return;
    timeval due = add_time(s.Tnetmon, e.daemonwide().Tnetmon_interval);
    if (timercmp(&now, &due, <)) return;
  }
  stop_deadline(s.Tnetmon);
  if (s.libnetmon_util_pid == 0) return;
  int status = 0;
  pid_t r = ::waitpid(s.libnetmon_util_pid, &status, WNOHANG);
  if (r < 0) {
    ccst_printf("check_return_from_libnetmon", "waitpid() pid %d errno %d\n", static_cast<int>(s.libnetmon_util_pid),
                errno);
    // No such child (collected elsewhere, or SIGCHLD ignored): kept, the pid would
    // stop the program from ever being run again on this offset.
    if (errno == ECHILD) s.libnetmon_util_pid = 0;
    return;
  }
  if (r == 0) {
    pulsar_imsg(703, prog(), static_cast<long>(o));
    s.Tnetmon = now;
    s.lastNetmonStatus = NMS_UNSET;
    return;
  }
  s.libnetmon_util_pid = 0;
  if (!WIFEXITED(status)) {
    ccst_printf("check_return_from_libnetmon", "Child process did not exit normally\n");
    if (WIFSIGNALED(status))
      ccst_printf("check_return_from_libnetmon", "Child terminated with signal %d\n", WTERMSIG(status));
    return;
  }
  const int code = WEXITSTATUS(status);
  const bool sim = ctx.sim_death && ctx.sim_death();
  switch (code) {
    case 1:
      if (e.send_receive_is_enabled(o) && !sim) {
        ++s.received_messages;
        if (s.lastNetmonStatus != NMS_UP) {
          pulsar_imsg(698, prog(), static_cast<long>(o));
          s.lastNetmonStatus = NMS_UP;
        }
      }
      break;
    case 0:
      if (s.lastNetmonStatus != NMS_DOWN) {
        pulsar_imsg(699, prog(), static_cast<long>(o));
        s.lastNetmonStatus = NMS_DOWN;
      }
      break;
    case kCannotExecute: pulsar_imsg(700, prog(), static_cast<long>(o)); break;
    default: pulsar_imsg(704, prog(), static_cast<long>(o), code); break;
  }
}
