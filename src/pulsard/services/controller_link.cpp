#include "pulsard/services/controller_link.h"

#include <poll.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "dae/dae.h"
#include "pulsard/log/log_context.h"

namespace {

controller_hooks g_hooks;
int g_fd = -1;
std::string g_subsys;
bool g_subsys_asked = false;

void cb_stop() {
  if (g_hooks.stop) g_hooks.stop();
}
// The controller's cancel stop is SIGTERM, which the daemon library hands to this
// callback as its handler. From signal_init on SIGTERM is blocked in every thread and
// taken by the signal thread, which leaves through the orderly exit like any stop
// signal, so the handler only runs for a SIGTERM that arrives before then; doing the
// exit's work inside a signal handler is what the signal thread is there to avoid.
void cb_cancel(int) {}
void cb_trace_on(int long_trace) { print_info_level = long_trace ? 2 : 1; }
void cb_trace_off() { print_info_level = 0; }
void cb_refresh() {
  if (g_hooks.refresh) g_hooks.refresh();
}
void cb_long_status() {
  if (g_hooks.status) g_hooks.status(true);
}
int cb_other(short action, short p1, short p2, const void* data, int length) {
  if (g_hooks.other) return g_hooks.other(action, p1, p2, data, length);
  dae_inform_flush();
  return 0;
}

// The parent's program name, from /proc.
std::string parent_comm() {
  std::ifstream in("/proc/" + std::to_string(::getppid()) + "/comm");
  std::string s;
  std::getline(in, s);
  return s;
}

}  // namespace

bool daemon_init_leaves_the_caller() {
  if (::getppid() == 1 || parent_comm() == "opctlmd") return false;
  const char* fg = std::getenv("HB_FOREGROUND");
  return fg == nullptr || std::strcmp(fg, "YES") != 0;
}

int daemon_init(int* OPCTL_socket, int* under_controller, controller_hooks hooks) {
  g_hooks = std::move(hooks);
  if (OPCTL_socket) *OPCTL_socket = -1;
  if (under_controller) *under_controller = 0;
  const char* fg = std::getenv("HB_FOREGROUND");
  // A setting only the tests give: a value it cannot mean is said, not taken as unset.
  if (fg != nullptr && *fg != '\0' && std::strcmp(fg, "YES") != 0) {
    std::fprintf(stderr, "HB_FOREGROUND=%s: only YES keeps the daemon in the foreground\n", fg);
    std::exit(1);
  }
  if (fg != nullptr && std::strcmp(fg, "YES") == 0 && parent_comm() != "opctlmd") {
    g_fd = -1;
    return 0;
  }
  static dae_req_sock callbacks = {cb_stop, cb_stop, cb_cancel, cb_trace_on, cb_trace_off, cb_refresh,
                                   cb_long_status, cb_other};
  g_fd = -1;
  dae_init_OPCTL_sock(&g_fd, &callbacks, 1);
  int parents = DAE_P_OPCTL | DAE_P_OTHER;
  dae_error_detail detail{};
  int rc = dae_init(&parents, &detail);
  if (rc != 0) {
    std::fprintf(stderr, "%s: \"%s\", detected in %s,%s at line %ld\n", detail.dae_routine, detail.dae_error_string,
                 detail.dae_filename, detail.dae_fileversion, detail.dae_fileline);
    std::exit(255);
  }
  if (OPCTL_socket) *OPCTL_socket = g_fd;
  if (under_controller) *under_controller = (parents & DAE_P_OPCTL) ? 1 : 0;
  return 0;
}

void read_OPCTL() {
  if (g_fd < 0) return;
  pollfd p{g_fd, POLLIN, 0};
  if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLIN | POLLERR | POLLHUP))) dae_OPCTL_req();
}

const char* controller_subsystem_name() {
  if (!g_subsys_asked) {
    g_subsys_asked = true;
    if (g_fd >= 0) {
      if (char* n = dae_subsysname()) {
        g_subsys = n;
        std::free(n);
      }
    }
  }
  return g_subsys.c_str();
}
