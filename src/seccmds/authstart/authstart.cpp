// authstart: makes sure the authentication daemon runs and answers.
//
//   authstart [-a] [-t] [-v] [-l levels] [-f arg] [-s arg] [-h]
//
// Asks the subsystem controller for the state of subsystem "authsvc",
// starts it once when it is inoperative, then probes the daemon's socket
// with an envelope for service 0, which no service registers: a daemon whose
// queue, dispatcher and workers run answers it with status 100. Without -a
// the probe ends once the envelope is sent; with -a once that answer came.
//
// Exit: 0 the daemon took the probe (or the controller reported no entry);
// 1 its socket never accepted a connection; 41 the status query failed, the
// subsystem is in an unexpected or lasting transitional state, its start
// failed, or the last probe connected but was not answered as expected; 4
// an unknown option or a missing argument (-h prints the usage, exit 0).
//
// Every wait is bounded, so that a script that runs authstart before it needs
// the daemon never hangs on a controller that keeps answering "ask again" or a
// daemon that takes a probe and never answers: the "ask again" is repeated at
// most kMaxStatusAsks times, each send and receive of a probe waits as long as
// the daemon's framing allows (300 s), and no attempt starts after
// kProbeDeadlineMs.
#include <errno.h>
#include <getopt.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <clocale>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/kz_cas/cas_paths.h"
#include "platform/kz_cas/cas_trace.h"
#include "platform/kz_cu/cu_error.h"
#include "platform/kz_tr/tr.h"
#include "platform/opctl/opctl.h"
#include "proto/cas/deadline.h"
#include "proto/cas/envelope_codec.h"
#include "seccmds/common/kzhba_texts.h"
#include "seccmds/common/msg_printer.h"
#include "seccmds/common/sec_catalog.h"

namespace {

constexpr const char *kSubsystem = "authsvc";
constexpr std::size_t kMaxLevels = 1024;
constexpr int kProbeAttempts = 201;
constexpr int kMaxStatusAsks = 50;
constexpr int kMaxStatusPages = 100;
// A send or receive of the probe waits as long as the daemon's own framing
// waits for its peer: a daemon still starting, or busy on a loaded node, may
// take that long to answer and is then ready.
constexpr int kSendTimeoutMs = 300000;
constexpr int kReceiveTimeoutMs = 300000;
// No further attempt starts after this: a daemon that took a probe and let
// one full wait pass would hold each of the 201 attempts as long, some
// seventeen hours in all, while a daemon that refuses connections is retried
// about two seconds (201 attempts 10 ms apart), far within it.
constexpr std::int64_t kProbeDeadlineMs = 60000;
constexpr long kTraceSize = 65536;

enum Msg : int {
  kMsgActive = 61,
  kMsgStarting = 62,
  kMsgInactive = 63,
  kMsgStartFailed = 64,
  kMsgStarted = 65,
  kMsgStatusFailed = 66,
  kMsgAlready = 67,
  kMsgReady = 68,
  kMsgNotReady = 69,
  kMsgProcessing = 73,
  kMsgUsage = 75,
};

const seccmd::MessageSource kSource{seccmd::kKzhbaCatalog, seccmd::kKzhbaSet, seccmd::kzhba_text};
seccmd::Catalog g_cat(kSource);
const seccmd::MsgPrinter say(g_cat, seccmd::MsgStream::kStdout, seccmd::kFlushAfter);
bool g_verbose = false;
bool g_tracing = false;

void verbose(int msgnum, ...) {
  if (!g_verbose)
    return;
  va_list ap;
  va_start(ap, msgnum);
  say.vprint(msgnum, ap);
  va_end(ap);
}

int detail() { return g_tracing ? cas__trace_detail_levels[cas::kTraceInfo] : 0; }

// Identifier records are written from detail 1 on, data records from
// detail 2 on; the connection records are left out at detail 4, where a probe
// of 201 attempts would fill the trace with them.
#define TRACE(min, ...)                                        \
  do {                                                         \
    if (detail() >= (min)) cas::tracef(cas::kTraceInfo, __VA_ARGS__); \
  } while (0)
#define TRACE_CONNECT(...)                                                          \
  do {                                                                              \
    if (detail() >= 2 && detail() != 4) cas::tracef(cas::kTraceInfo, __VA_ARGS__); \
  } while (0)

void pause_ms(long ms) {
  timespec t{ms / 1000, (ms % 1000) * 1000000L};
  while (nanosleep(&t, &t) != 0 && errno == EINTR) {
  }
}

// Makes dir a directory of mode 0700 (an existing non-directory is removed
// first); false when that cannot be done.
bool make_directory(const std::string &dir) {
  struct stat st {};
  if (lstat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode))
      return true;
    if (unlink(dir.c_str()) != 0)
      return false;
  } else if (errno != ENOENT) {
    return false;
  }
  return mkdir(dir.c_str(), 0700) == 0 && chmod(dir.c_str(), 0700) == 0;
}

void set_up_trace(const std::string &levels) {
  const std::string authsvcd_logs = cas::log_dir();
  const std::string top = cas::parent_of(authsvcd_logs);
  const std::string dir = top + "/authstart";
  if (!make_directory(top) || !make_directory(dir))
    return;
  const std::string file = dir + "/trace";
  if (tr_set_filename_1(file.c_str()) != 0)
    return;
  tr_set_size_1(kTraceSize);
  tr_set_trace_levels_1(levels.c_str());
  cas::cas__trace_register_once();
  g_tracing = true;
  if (detail() >= 2)
    TRACE(2, "111 trace %s size %ld levels %s verbose %s", file.c_str(), kTraceSize, levels.c_str(),
          g_verbose ? "ON" : "OFF");
  else
    TRACE(1, "110 trace on");
}

// Without tracing, every KZ_TR_ variable is emptied so the trace library
// writes nothing on behalf of this command.
void cas__clean_trace_environ() {
  std::vector<std::string> names;
  for (char **e = environ; e != nullptr && *e != nullptr; ++e) {
    if (std::strncmp(*e, "KZ_TR_", 6) != 0)
      continue;
    // The whole name: a name cut short would empty another variable.
    const char *eq = std::strchr(*e, '=');
    names.emplace_back(*e, eq ? static_cast<std::size_t>(eq - *e) : std::strlen(*e));
  }
  for (auto it = names.rbegin(); it != names.rend(); ++it)
    setenv(it->c_str(), "", 1);
}

// The controller's view of the subsystem: the exit code so far (0 no entry,
// 1 go on with the probe, 41 failed).
int status_phase() {
  std::vector<unsigned char> reply(4096);
  int result = 0, cont = OPCTL_CONT_NEW, asks = 0, pages = 0;
  bool waited = false;
  for (;;) {
    short len = static_cast<short>(reply.size());
    std::fill(reply.begin(), reply.end(), 0);
    int rc = opctlstat("", kSubsystem, 0, &len, reinterpret_cast<statrep *>(reply.data()), &cont);
    if (rc == OPCTL_EAGAIN) {
      TRACE(1, "114 status call answered %d: asking again", rc);
      if (++asks >= kMaxStatusAsks) {
        verbose(kMsgStatusFailed, kSubsystem);
        return 41;
      }
      cont = OPCTL_CONT_NEW;
      pause_ms(100);
      continue;
    }
    if (rc != 0) {
      TRACE(2, "124 status call failed: %d", rc);
      verbose(kMsgStatusFailed, kSubsystem);
      return 41;
    }
    std::size_t count = len > OPCTL_HDR_SIZE ? (static_cast<std::size_t>(len) - OPCTL_HDR_SIZE) / OPCTL_STATCODE_SIZE : 0;
    TRACE(2, "115 entries %zu continuation %d", count, cont);
    bool ask_again = false;
    for (std::size_t i = 0; i < count; ++i) {
      statcode e;
      std::memcpy(&e, reply.data() + OPCTL_HDR_SIZE + i * OPCTL_STATCODE_SIZE, sizeof e);
      std::string text(e.objtext, strnlen(e.objtext, sizeof e.objtext));
      TRACE(2, "116 entry %zu type %d state %d text %s", i, e.objtype, e.status, text.c_str());
      if (e.objtype != OPCTL_OBJ_SUBSYS)
        continue;
      switch (e.status) {
        case 1:
          TRACE(1, "117 active daemon: %s", text.c_str());
          verbose(kMsgActive, kSubsystem);
          result = 1;
          break;
        case 6:
          TRACE(1, "119 state starting");
          verbose(kMsgStarting, kSubsystem);
          result = 1;
          break;
        case 2: case 11: {
          verbose(kMsgInactive, kSubsystem);
          TRACE(1, "120 starting the subsystem");
          int pid = opctlstrt("", kSubsystem, "", "", 0, 0);
          if (pid >= 0) {
            TRACE(2, "123 started: %d", pid);
            verbose(kMsgStarted, kSubsystem, pid);
            result = 1;
          } else if (pid == OPCTL_EALREADY) {
            TRACE(1, "122 already running");
            verbose(kMsgAlready, kSubsystem);
            result = 1;
          } else {
            TRACE(2, "121 start failed: %d", pid);
            verbose(kMsgStartFailed, kSubsystem);
            result = 41;
          }
          break;
        }
        case 3: case 4: case 5:
          if (!waited) {
            TRACE(1, "126 waiting for a transitional state");
            waited = true;
            ask_again = true;
            result = 1;
            pause_ms(100);
          } else {
            result = 41;
          }
          break;
        default:
          result = 41;
          break;
      }
      break;  // the first subsystem entry decides
    }
    if (result == 41)
      return 41;
    if (ask_again)
      cont = OPCTL_CONT_NEW;
    else if (cont == 0)
      return result;
    if (++pages >= kMaxStatusPages)
      return 41;
  }
}

// One probe over a fresh connection: 0 taken, 1 no connection, 41 failed.
int probe_once(const std::string &path, bool all_the_way) {
  int sock = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (sock < 0) {
    TRACE_CONNECT("127 socket failed: %d", errno);
    return 41;
  }
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) {
    close(sock);
    return 1;
  }
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (connect(sock, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    int e = errno;
    close(sock);
    if (e == EINPROGRESS)
      return 0;
    TRACE_CONNECT("128 connect failed: %d", e);
    return 1;
  }
  cas_xdata x{};
  x.xd_words[cas::kWordMagic] = cas::kEnvelopeMagic;
  x.xd_words[cas::kWordVersion] = cas::kEnvelopeVersion;
  sec_buffer_desc out{0, nullptr}, in{0, nullptr};
  int result = 41;
  int rc = cas__marshal_xdata(&x, &out);
  if (rc == 0)
    rc = cas__send_data(sock, &out, kSendTimeoutMs);
  if (rc == 0 && !all_the_way) {
    result = 0;
  } else if (rc == 0) {
    rc = cas__receive_data(sock, &in, kReceiveTimeoutMs);
    cas_xdata answer{};
    if (rc == 0)
      rc = cas__unmarshal_xdata(&in, &answer);
    if (rc == 0 && answer.xd_words[cas::kWordStatus] == cas::kStatusNoService)
      result = 0;
    cas__release_xdata(&answer);
  }
  if (rc != 0 && g_verbose) {
    cu_error_t *e = nullptr;
    char *text = nullptr;
    if (cu_get_error_1(&e) == 0 && cu_get_errmsg_1(e, &text) == 0 && text && *text) {
      // The error object's message as it stands.
      std::fputs(text, stdout);
      std::fflush(stdout);
    }
    cu_rel_errmsg_1(text);
    cu_rel_error_1(e);
  }
  cas__release_buffer(&out);
  cas__release_buffer(&in);
  close(sock);
  return result;
}

int probe_phase(bool all_the_way) {
  const std::string path = cas::server_socket_path();
  const std::int64_t deadline = cas::monotonic_ms() + kProbeDeadlineMs;
  int result = 1;
  for (int attempt = 1; attempt <= kProbeAttempts; ++attempt) {
    TRACE(1, "129 probe attempt %d", attempt);
    result = probe_once(path, all_the_way);
    if (result == 0) {
      TRACE(2, "130 probe succeeded after %d attempts", attempt);
      verbose(all_the_way ? kMsgProcessing : kMsgReady, kSubsystem);
      return 0;
    }
    if (result == 1) {
      TRACE_CONNECT("125 connect failed, waiting");
      pause_ms(10);
    }
    if (cas::monotonic_ms() >= deadline)
      break;
  }
  TRACE(1, "131 probe failed");
  verbose(kMsgNotReady, kSubsystem);
  return result;
}

}  // namespace

int main(int argc, char **argv) {
  std::setlocale(LC_ALL, "");
  g_cat.open();
  bool all_the_way = false, tracing = false;
  std::string levels = "_SEC:Info=1";
  int c;
  bool bad_option = false;
  while ((c = getopt(argc, argv, "af:hl:s:tv")) != -1) {
    switch (c) {
      case 'a': all_the_way = true; break;
      case 't': tracing = true; break;
      case 'v': g_verbose = true; break;
      case 'l':
        // The trace library's level text: at most 1024 characters are kept.
        levels.assign(optarg, strnlen(optarg, kMaxLevels));
        break;
      case 'f': case 's': break;  // accepted and ignored
      case 'h': {
        // With an unknown option refused (below), -h, the usual request for
        // help, gets the usage it would otherwise only see after a refusal.
        std::string s = g_cat.format(kMsgUsage);
        std::fwrite(s.data(), 1, s.size(), stdout);
        g_cat.close();
        return 0;
      }
      default: bad_option = true; break;  // after getopt's own word
    }
  }
  // An option it does not know, or one without its argument, is a usage
  // error and nothing is started or probed: ignoring it would answer a
  // misspelt -a or -t with a success that did not do what was asked.
  if (bad_option) {
    std::string s = g_cat.format(kMsgUsage);
    std::fwrite(s.data(), 1, s.size(), stderr);
    g_cat.close();
    return 4;
  }
  if (tracing)
    set_up_trace(levels);
  else
    cas__clean_trace_environ();
  int result = status_phase();
  if (result == 1)
    result = probe_phase(all_the_way);
  if (detail() >= 2)
    TRACE(2, "113 exit %d", result);
  else
    TRACE(1, "112 exit");
  g_cat.close();
  return result;
}
