// A small daemon for the tests of the daemon library: it records what dae_init
// found and every callback the controller reaches into a report file.
//
//   dae_test_daemon -r REPORT [-m MASK] [-x FILE:ID] [-c CALLBACKS] [-e] [-2] [-w]
//     -m  allowed parent kinds (default 5)
//     -x  single-instance lock on FILE and ID
//     -c  callbacks to record, letters of NFCTERLO (default all)
//     -e  exit right after dae_init;  -2  call dae_init twice
//     -w  without a controller channel, wait for SIGTERM
//     -q KEY:TYPE  use the message-queue channel instead of the socket
//     -S NORMAL:FORCED  use the signal channel with these stop signals
#include <fcntl.h>
#include <signal.h>
#include <sys/select.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "dae/dae.h"
#include "platform/opctl/opctl.h"

namespace {

// Runs as a daemon under the controller and writes one line per event to a report file, so that a
// test can read back what happened. main turns the options into a callback table, registers one
// channel, calls dae_init and then serves requests, and dae_OPCTL_req runs the callbacks on main's
// thread. Callbacks and main share g_stop, which ends the serving loops, and g_report, which is -1
// until dae_init has returned. The exit status tells the endings apart: 5 after a normal stop or
// the loop's time limit, 6 forced, 7 cancel, 0 from the signal channel's stop handlers.
std::string g_report_path;
int g_report = -1;
std::atomic<bool> g_stop{false};
int g_channel = -1;
std::thread g_selfstop;

void report(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
void report(const char* fmt, ...) {
  char line[4400];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(line, sizeof line - 1, fmt, ap);
  va_end(ap);
  if (n < 0) return;
  // vsnprintf returns the untruncated length, so a 5000-character text gives 5000 here. It is cut
  // to 4398, the newline replaces the terminating NUL, and 4399 bytes are written.
  if (n > static_cast<int>(sizeof line) - 2) n = sizeof line - 2;
  line[n++] = '\n';
  // Until main has opened g_report, for instance for trace lines during dae_init, each call opens
  // the file itself. O_APPEND puts these lines and the later ones in order in one file.
  int fd = g_report >= 0 ? g_report : ::open(g_report_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd >= 0 && ::write(fd, line, static_cast<size_t>(n)) < 0) {
  }
  if (fd >= 0 && fd != g_report) ::close(fd);
}

// Signal-safe: a fixed text written at once.
void on_cancel(int sig) {
  char line[32];
  int n = std::snprintf(line, sizeof line, "cancel %d\n", sig);
  if (g_report >= 0 && ::write(g_report, line, static_cast<size_t>(n)) < 0) {
  }
  ::_exit(7);
}

void on_sig_stop(int sig) {
  char line[32];
  int n = std::snprintf(line, sizeof line, "sig_stop %d\n", sig);
  if (g_report >= 0 && ::write(g_report, line, static_cast<size_t>(n)) < 0) {
  }
  ::_exit(0);
}

// Only sets the flag and returns, so the process ends through main, which still writes "exiting".
void on_stop_normal() {
  report("stop_normal");
  g_stop = true;
}
void on_stop_forced() {
  report("stop_forced");
  ::_exit(6);
}
void on_trace_begin(int l) { report("trace_begin %d", l); }
void on_trace_end() { report("trace_end"); }
void on_refresh() {
  report("refresh");
  dae_inform_puts("refreshed\n");
}

// Mixes flushed and unflushed text, a margin that is set and then reset to 0, a text of 100
// characters without a line end, and bare percent signs that must come through the puts calls
// unformatted.
void on_long_status() {
  report("long_status");
  dae_status_short();
  dae_status_flush();
  dae_margin_puts(10, "Margin:");
  dae_status_puts("text after margin\n");
  dae_margin_puts(0, "");
  std::string hundred(100, 'x');
  dae_status_puts(hundred.c_str());
  dae_status_flush();
  dae_status_puts("load 50% done\n");
  dae_inform_puts("inform 100% kept\n");
}

// Runs on its own thread, which leaves main free to serve requests while the stop is being asked
// for. Only OPCTL_EAGAIN is retried, at most ten times with 50 ms between; without a subsystem
// name no call is made and rc stays -1.
void self_stop() {
  char* name = dae_subsysname();
  int rc = -1;
  for (int attempt = 0; attempt < 10 && name; ++attempt) {
    opctlrep rep{};
    short len = sizeof rep;
    rc = opctlstop("", name, 0, OPCTL_STOP_NORMAL, &len, &rep, 0);
    if (rc != OPCTL_EAGAIN) break;
    ::usleep(50000);
  }
  report("selfstop rc=%d name=%s", rc, name ? name : "(none)");
  std::free(name);
}

int on_other(short action, short p1, short p2, const void* data, int length) {
  std::string hex;
  for (int i = 0; i < length; ++i) {
    char b[4];
    // The cast to unsigned char keeps a byte such as 0xff at two digits; a negative char would be
    // widened to ffffffff.
    std::snprintf(b, sizeof b, "%02x", static_cast<const unsigned char*>(data)[i]);
    hex += b;
  }
  report("other %d %d %d len=%d hex=%s", action, p1, p2, length, hex.c_str());
  switch (action) {
    case 900:
      dae_inform_printf("got %d bytes\n", length);
      return 0;
    case 901:
      for (int i = 0; i < p1; ++i) dae_inform_puts((std::string(60, static_cast<char>('a' + i % 26)) + "\n").c_str());
      return 0;
    case 902:
      dae_inform_puts("before error\n");
      dae_error_printf("rate 100%% reached\n");
      return 0;
    case 903:
      dae_error_puts("this error text is dropped\n");
      return 1;
    case 904:
      // Calls the status functions outside the long-status callback and records what they return.
      report("status_outside=%d margin_outside=%d", dae_status_puts("x"), dae_margin_puts(5, "m"));
      return 0;
    case 905:
      for (int i = 0; i < 3; ++i) dae_error_puts((std::string(60, static_cast<char>('A' + i)) + "\n").c_str());
      return 0;
    case 907:
      dae_error_printf("%s\n", std::string(200, 'L').c_str());
      return 0;
    case 906: {
      char* name = dae_subsysname();
      report("subsysname=%s", name ? name : "(none)");
      std::free(name);
      return 0;
    }
    case 950:
      g_selfstop = std::thread(self_stop);
      return 0;
    default:
      return 1;
  }
}

void on_trace(const char* line) { report("trace: %s", line); }

}  // namespace

int main(int argc, char** argv) {
  int mask = 5;
  std::string excl_file, callbacks = "NFCTERLO";
  int excl_id = 0;
  bool exit_after = false, twice = false, wait_term = false;
  int msq_key = 0, msq_type = 0, sig_normal = -1, sig_forced = -1;
  int opt;
  while ((opt = ::getopt(argc, argv, "r:m:x:c:e2wq:S:")) != -1) {
    switch (opt) {
      case 'r': g_report_path = optarg; break;
      case 'm': mask = std::atoi(optarg); break;
      case 'x': {
        std::string v = optarg;
        // The last colon separates the two, so the path may contain colons itself: "/tmp/a:b:0x10"
        // gives the file "/tmp/a:b" and ID 16.
        size_t colon = v.rfind(':');
        excl_file = v.substr(0, colon);
        excl_id = static_cast<int>(std::strtol(v.substr(colon + 1).c_str(), nullptr, 0));
        break;
      }
      case 'c': callbacks = optarg; break;
      case 'e': exit_after = true; break;
      case '2': twice = true; break;
      case 'w': wait_term = true; break;
      // %i takes decimal, octal and 0x forms, so "0x10:3" gives key 16 and type 3.
      case 'q': std::sscanf(optarg, "%i:%i", &msq_key, &msq_type); break;
      case 'S': std::sscanf(optarg, "%i:%i", &sig_normal, &sig_forced); break;
      default: return 64;
    }
  }
  if (g_report_path.empty()) return 64;
  auto has = [&](char c) { return callbacks.find(c) != std::string::npos; };
  // Zeroed first, so a callback whose letter is not in -c stays null.
  dae_req_sock cb{};
  if (has('N')) cb.dae_stop_normal = on_stop_normal;
  if (has('F')) cb.dae_stop_forced = on_stop_forced;
  if (has('C')) cb.dae_stop_cancel = on_cancel;
  if (has('T')) cb.dae_trace_begin = on_trace_begin;
  if (has('E')) cb.dae_trace_end = on_trace_end;
  if (has('R')) cb.dae_refresh = on_refresh;
  if (has('L')) cb.dae_long_status = on_long_status;
  if (has('O')) cb.dae_other_req = on_other;
  dae_set_trace(on_trace);
  if (!excl_file.empty()) dae_init_exclusive(mask, excl_file.c_str(), excl_id);
  dae_init_prevent_zombies(mask, 1);
  // A nonzero queue key wins over stop signals, and the socket is the fallback.
  if (msq_key != 0) {
    dae_init_OPCTL_msq(&g_channel, msq_key, msq_type, &cb, 1);
  } else if (sig_normal >= 0) {
    dae_req_sig scb{on_sig_stop, on_sig_stop, has('C') ? on_cancel : nullptr};
    dae_init_OPCTL_sig(sig_normal, sig_forced, &scb, 1);
  } else {
    dae_init_OPCTL_sock(&g_channel, &cb, 1);
  }
  // dae_init gets a pointer to this copy, so mask keeps the requested value for the second call.
  int parents = mask;
  dae_error_detail detail;
  int rc = dae_init(&parents, &detail);
  g_report = ::open(g_report_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  report("init rc=%d parents=%d detail=%s routine=%s pid=%d ppid=%d fd=%d", rc, parents,
         detail.dae_fileline ? detail.dae_error_string : "-", detail.dae_routine, static_cast<int>(::getpid()),
         static_cast<int>(::getppid()), g_channel);
  if (twice) {
    int again = mask;
    int rc2 = dae_init(&again, &detail);
    report("second rc=%d detail=%s", rc2, detail.dae_error_string);
  }
  if (rc != 0 || exit_after) return rc;
  if (msq_key != 0) {
    // A queue cannot be waited on with select: poll it.
    for (int i = 0; i < 6000 && !g_stop; ++i) {
      dae_OPCTL_req();
      ::usleep(100000);
    }
    report("exiting");
    return 5;
  }
  // No descriptor was handed out, so there is nothing to select on; without -w the process ends
  // here at once.
  if (g_channel < 0) {
    if (wait_term) {
      ::signal(SIGTERM, on_cancel);
      for (int i = 0; i < 600; ++i) ::sleep(1);
    }
    return 0;
  }
  // Serve the controller until a normal stop; bounded to ten minutes.
  for (int i = 0; i < 3000 && !g_stop; ++i) {
    // select overwrites the set and, on Linux, the timeout too, so both are built anew on each
    // pass. The 200 ms limit lets g_stop be noticed without traffic, and 3000 such passes make the
    // ten minutes.
    fd_set rd;
    FD_ZERO(&rd);
    FD_SET(g_channel, &rd);
    timeval tv{0, 200000};
    if (::select(g_channel + 1, &rd, nullptr, nullptr, &tv) > 0) dae_OPCTL_req();
  }
  // Waits for the self-stop thread so that its result is reported before "exiting"; destroying a
  // joinable std::thread at exit would terminate the process.
  if (g_selfstop.joinable()) g_selfstop.join();
  report("exiting");
  return 5;
}
