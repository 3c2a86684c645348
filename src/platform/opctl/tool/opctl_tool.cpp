// opctl: the administrator's command for the subsystem controller.
#include <limits.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/opctl/opctl.h"
#include "platform/opctl/opctl_admin.h"
#include "platform/opctl/opctl_settings.h"

namespace {

const char* kUsage =
    "usage: opctl COMMAND [ARGUMENTS]\n"
    "  master start                 start the controller's master daemon\n"
    "  master stop                  stop every subsystem and the master\n"
    "  master status                say whether the master runs\n"
    "  define NAME -p PATH [-a ARGS] [-e ENV] [-c socket|signals|queue] [-g GROUP]\n"
    "         [-n SIGNAL] [-f SIGNAL] [-k KEY] [-t TYPE] [-R]\n"
    "                               define a subsystem (-n/-f: normal and forced stop\n"
    "                               signals of the signals channel; -k/-t: queue key, type;\n"
    "                               -R: start it again when it ends unasked)\n"
    "  remove NAME                  remove the definition of an inoperative subsystem\n"
    "  show [NAME]                  print definitions\n"
    "  start NAME|-g GROUP [-a ARGS] [-e ENV]\n"
    "                               start a subsystem, or the inoperative members of a group\n"
    "  stop NAME|-g GROUP|-p PID [-f|-c]\n"
    "                               stop (normal; -f forced; -c cancel)\n"
    "  status [NAME|-g GROUP|-p PID] [-l]\n"
    "                               short status (all subsystems without a name);\n"
    "                               -l asks the daemon for its long status\n"
    "  trace on|off NAME [-l]       switch the daemon's tracing (-l: long trace)\n"
    "  refresh NAME                 ask the daemon to refresh\n"
    "  request NAME CODE [TEXT] [-v VALUE]\n"
    "                               send numbered request CODE (256..32767) with TEXT\n"
    "                               (and VALUE, -32768..32767, as its first parameter)\n"
    "Exit status 0 on success, 1 when the controller or the daemon reports a failure,\n"
    "2 for a usage error.\n";

int usage_error(const char* what) {
  std::fprintf(stderr, "opctl: %s\n%s", what, kUsage);
  return 2;
}

int fail(const std::string& what, int rc) {
  std::fprintf(stderr, "opctl: %s: %s (%d)\n", what.c_str(), opctl_strerror(rc), rc);
  return 1;
}

// Daemon texts are shown as written; the doubled percent signs of the error
// and status channels become single ones again. Nothing is used as a format.
std::string undouble(const char* text, size_t max) {
  std::string out;
  for (size_t i = 0; i < max && text[i]; ++i) {
    out += text[i];
    if (text[i] == '%' && i + 1 < max && text[i + 1] == '%') ++i;
  }
  return out;
}

struct Target {
  std::string name;
  int pid = 0;
};

// Parses NAME | -g GROUP | -p PID and the flags in `flags` from args.
bool parse_target(std::vector<std::string>& args, Target* t, bool required, std::string* err) {
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "-g" || args[i] == "-p") {
      if (i + 1 >= args.size()) {
        *err = args[i] + " needs a value";
        return false;
      }
      if (args[i] == "-g") {
        t->name = std::string("\x01") + args[i + 1];
      } else {
        char* end;
        long v = std::strtol(args[i + 1].c_str(), &end, 10);
        if (*end || v <= 0 || v > INT_MAX) {
          *err = "bad process id " + args[i + 1];
          return false;
        }
        t->pid = static_cast<int>(v);
      }
      args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
      --i;
    }
  }
  if (t->name.empty() && t->pid == 0 && !args.empty() && args[0][0] != '-') {
    t->name = args[0];
    args.erase(args.begin());
  }
  if (required && t->name.empty() && t->pid == 0) {
    *err = "name a subsystem";
    return false;
  }
  return true;
}

bool take_flag(std::vector<std::string>& args, const char* flag) {
  for (size_t i = 0; i < args.size(); ++i)
    if (args[i] == flag) {
      args.erase(args.begin() + static_cast<long>(i));
      return true;
    }
  return false;
}

bool take_value(std::vector<std::string>& args, const char* flag, std::string* value, std::string* err) {
  for (size_t i = 0; i < args.size(); ++i)
    if (args[i] == flag) {
      if (i + 1 >= args.size()) {
        *err = std::string(flag) + " needs a value";
        return false;
      }
      *value = args[i + 1];
      args.erase(args.begin() + static_cast<long>(i), args.begin() + static_cast<long>(i) + 2);
      return true;
    }
  return true;
}

std::string display_name(const Target& t) {
  if (!t.name.empty() && t.name[0] == '\x01') return "group " + t.name.substr(1);
  if (!t.name.empty()) return t.name;
  return "pid " + std::to_string(t.pid);
}

const char* state_text(int st) {
  switch (st) {
    case OPCTL_ST_ACTIVE: return "active";
    case OPCTL_ST_STOPPING: return "stopping";
    case OPCTL_ST_INOPERATIVE: return "inoperative";
    default: return "unknown";
  }
}

int cmd_master(std::vector<std::string>& args, const char* self) {
  if (args.size() != 1) return usage_error("master takes start, stop or status");
  if (args[0] == "status") {
    int rc = opctl::ping_master();
    if (rc == OPCTL_EBUSY) {
      std::printf("the subsystem controller is running, busy with other callers\n");
      return 0;
    }
    if (rc != 0) return fail("master", rc);
    std::printf("the subsystem controller is running\n");
    return 0;
  }
  if (args[0] == "stop") {
    int rc = opctl::shutdown_master();
    if (rc != 0) return fail("stopping the master", rc);
    // The master stops its subsystems first; wait until it is gone.
    for (int i = 0; i < 400 && opctl::ping_master() != OPCTL_ENOMASTER; ++i) ::usleep(50000);
    std::printf("the subsystem controller stopped\n");
    return 0;
  }
  if (args[0] != "start") return usage_error("master takes start, stop or status");
  // Only a master that cannot be reached at all is started: one that is busy
  // or refuses this user runs. (The master's own lock also keeps a second one
  // from starting.)
  int ping = opctl::ping_master();
  if (ping == 0 || ping == OPCTL_EBUSY) {
    std::fprintf(stderr, "opctl: the subsystem controller is already running%s\n",
                 ping == OPCTL_EBUSY ? " (busy with other callers)" : "");
    return 1;
  }
  if (ping != OPCTL_ENOMASTER) return fail("master", ping);
  std::string path;
  if (const char* p = std::getenv("OPCTL_MASTER_PATH"); p && *p) {
    path = p;
  } else {
    char exe[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
    std::string me = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string(self);
    path = me.substr(0, me.find_last_of('/') + 1) + OPCTL_MASTER_NAME;
  }
  pid_t pid = ::fork();
  if (pid < 0) return fail("fork", OPCTL_EINTERNAL);
  if (pid == 0) {
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    ::execv(path.c_str(), argv);
    std::fprintf(stderr, "opctl: cannot run %s: %s\n", path.c_str(), std::strerror(errno));
    ::_exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "opctl: the subsystem controller did not start\n");
    return 1;
  }
  std::printf("the subsystem controller started\n");
  return 0;
}

int cmd_define(std::vector<std::string>& args) {
  if (args.empty() || args[0][0] == '-') return usage_error("define needs a subsystem name");
  opctl::SubsystemDef def;
  def.name = args[0];
  args.erase(args.begin());
  std::string err, channel = "socket", sn, sf, key, type;
  if (!take_value(args, "-p", &def.path, &err) || !take_value(args, "-a", &def.args, &err) ||
      !take_value(args, "-e", &def.env, &err) || !take_value(args, "-c", &channel, &err) ||
      !take_value(args, "-g", &def.group, &err) || !take_value(args, "-n", &sn, &err) ||
      !take_value(args, "-f", &sf, &err) || !take_value(args, "-k", &key, &err) ||
      !take_value(args, "-t", &type, &err))
    return usage_error(err.c_str());
  // After the values: an argument text may hold the same letters.
  for (auto it = args.begin(); it != args.end(); ++it)
    if (*it == "-R") {
      def.respawn = true;
      args.erase(it);
      break;
    }
  if (!args.empty()) return usage_error(("unexpected argument " + args[0]).c_str());
  if (channel == "socket") def.channel = OPCTL_CHAN_SOCKET;
  else if (channel == "signals") def.channel = OPCTL_CHAN_SIGNALS;
  else if (channel == "queue") def.channel = OPCTL_CHAN_MSGQUEUE;
  else return usage_error("the channel is socket, signals or queue");
  auto num = [](const std::string& s, int* out) {
    if (s.empty()) return true;
    char* end;
    long v = std::strtol(s.c_str(), &end, 0);
    if (*end || v < INT_MIN || v > INT_MAX) return false;
    *out = static_cast<int>(v);
    return true;
  };
  if (!num(sn, &def.sig_normal) || !num(sf, &def.sig_forced) || !num(key, &def.msq_key) || !num(type, &def.msq_type))
    return usage_error("signals, key and type are numbers");
  std::string bad = opctl::validate_def(def);
  if (!bad.empty()) {
    std::fprintf(stderr, "opctl: %s\n", bad.c_str());
    return 1;
  }
  int rc = opctl::define_subsystem(def);
  if (rc != 0) return fail("defining " + def.name, rc);
  std::printf("subsystem %s defined\n", def.name.c_str());
  return 0;
}

int cmd_remove(std::vector<std::string>& args) {
  if (args.size() != 1) return usage_error("remove takes one subsystem name");
  int rc = opctl::remove_subsystem(args[0]);
  if (rc != 0) return fail("removing " + args[0], rc);
  std::printf("subsystem %s removed\n", args[0].c_str());
  return 0;
}

int cmd_show(std::vector<std::string>& args) {
  if (args.size() > 1) return usage_error("show takes at most one subsystem name");
  std::vector<opctl::SubsystemDef> defs;
  int rc = opctl::list_definitions(args.empty() ? "" : args[0], &defs);
  if (rc != 0) return fail("listing definitions", rc);
  const char* chan[] = {"signals", "queue", "socket"};
  for (const auto& d : defs) {
    std::printf("%s\n  path:        %s\n  arguments:   %s\n  environment: %s\n  channel:     %s\n  group:       %s\n",
                d.name.c_str(), d.path.c_str(), d.args.c_str(), d.env.c_str(), chan[d.channel],
                d.group.empty() ? "-" : d.group.c_str());
    if (d.channel == OPCTL_CHAN_SIGNALS) std::printf("  signals:     normal %d, forced %d\n", d.sig_normal, d.sig_forced);
    if (d.channel == OPCTL_CHAN_MSGQUEUE) std::printf("  queue:       key 0x%x, type %d\n", d.msq_key, d.msq_type);
    if (d.respawn) std::printf("  respawn:     yes\n");
  }
  return 0;
}

int cmd_start(std::vector<std::string>& args) {
  std::string err, a, e;
  if (!take_value(args, "-a", &a, &err) || !take_value(args, "-e", &e, &err)) return usage_error(err.c_str());
  Target t;
  if (!parse_target(args, &t, true, &err) || t.pid != 0) return usage_error(err.empty() ? "start takes a name or -g GROUP" : err.c_str());
  if (!args.empty()) return usage_error(("unexpected argument " + args[0]).c_str());
  int rc = opctlstrt("", t.name.c_str(), e.c_str(), a.c_str(), 0, 0);
  if (rc < 0) return fail("starting " + display_name(t), rc);
  if (t.name[0] == '\x01')
    std::printf("%s started\n", display_name(t).c_str());
  else
    std::printf("subsystem %s started, pid %d\n", t.name.c_str(), rc);
  return 0;
}

int cmd_stop(std::vector<std::string>& args) {
  short type = OPCTL_STOP_NORMAL;
  if (take_flag(args, "-f")) type = OPCTL_STOP_FORCED;
  if (take_flag(args, "-c")) type = OPCTL_STOP_CANCEL;
  Target t;
  std::string err;
  if (!parse_target(args, &t, true, &err)) return usage_error(err.c_str());
  if (!args.empty()) return usage_error(("unexpected argument " + args[0]).c_str());
  opctlrep rep{};
  short len = sizeof rep;
  int rc = opctlstop("", t.name.c_str(), t.pid, type, &len, &rep, 0);
  if (rc != 0) {
    if (len > OPCTL_REP_FIXED && rep.reply.rtnmsg[0]) std::fprintf(stderr, "%s\n", undouble(rep.reply.rtnmsg, 256).c_str());
    return fail("stopping " + display_name(t), rc);
  }
  std::printf("stop of %s acknowledged\n", display_name(t).c_str());
  return 0;
}

// One line of the status table: the heading, or a subsystem entry.
void print_status_entry(const statcode& e) {
  if (e.objtype == OPCTL_OBJ_HEADING) {
    std::printf("%-30s %-16s %-8s %s\n", "Subsystem", "Group", "PID", "Status");
    return;
  }
  char pid[16] = "", pid2[16] = "", group[32] = "-", word[32] = "";
  int used = 0;
  std::string text(e.objtext, strnlen(e.objtext, sizeof e.objtext));
  std::sscanf(text.c_str(), "%15s %15s %31s %31s%n", pid, pid2, group, word, &used);
  // What follows the state word tells how the last process ended.
  std::string end = used > 0 && static_cast<size_t>(used) < text.size() ? text.substr(static_cast<size_t>(used) + 1) : "";
  std::printf("%-30.29s %-16s %-8s %s%s%s%s\n", e.objname, group, std::strcmp(pid, "0") ? pid : "", state_text(e.status),
              end.empty() ? "" : " (last: ", end.c_str(), end.empty() ? "" : ")");
  // Left stopped after ending unasked too often: what to do about it.
  static const std::string kGivenUp = "not restarted";
  if (end.size() >= kGivenUp.size() && end.compare(end.size() - kGivenUp.size(), kGivenUp.size(), kGivenUp) == 0) {
    std::string name(e.objname, strnlen(e.objname, sizeof e.objname));
    std::printf("  %s ended unasked too often and is not started again: see %s and %s/%s.out, then start it with "
                "\"opctl start %s\"\n",
                name.c_str(), opctl::log_file().c_str(), opctl::subsystem_log_dir().c_str(), name.c_str(),
                name.c_str());
  }
}

// Sends one request and prints every packet of the answer in order.
int send_request(const Target& t, int action, int parm1, int parm2, const std::string& text) {
  opctl::ClientRequest req;
  req.command = opctl::Command::kRequest;
  req.name = t.name;
  req.pid = t.pid;
  subreq sr{};
  sr.object = OPCTL_OBJ_SUBSYS;
  sr.action = static_cast<int16_t>(action);
  sr.parm1 = static_cast<int16_t>(parm1);
  sr.parm2 = static_cast<int16_t>(parm2);
  std::snprintf(sr.objname, sizeof sr.objname, "%s", t.name.c_str());
  req.body.resize(sizeof sr);
  std::memcpy(req.body.data(), &sr, sizeof sr);
  if (!text.empty()) {
    req.body.insert(req.body.end(), text.begin(), text.end());
    req.body.push_back(0);
  }
  opctl::ClientAnswer fin;
  int rc = opctl::exchange(
      req,
      [](const opctl::ClientAnswer& pkt) {
        if (pkt.kind == opctl::AnswerKind::kInfo && pkt.body.size() >= static_cast<size_t>(OPCTL_REP_FIXED)) {
          opctlrep rep{};
          std::memcpy(&rep, pkt.body.data(), std::min(pkt.body.size(), sizeof rep));
          rep.reply.rtnmsg[255] = '\0';
          std::printf("%s\n", rep.reply.rtnmsg);
        } else if (pkt.kind == opctl::AnswerKind::kStatus) {
          size_t n = (pkt.body.size() - OPCTL_HDR_SIZE) / OPCTL_STATCODE_SIZE;
          for (size_t i = 0; i < n; ++i) {
            statcode e;
            std::memcpy(&e, pkt.body.data() + OPCTL_HDR_SIZE + i * OPCTL_STATCODE_SIZE, sizeof e);
            if (e.objtype == OPCTL_OBJ_HEADING || e.objtype == OPCTL_OBJ_SUBSYS)
              print_status_entry(e);
            else
              std::printf("%s%s\n", undouble(e.objname, sizeof e.objname).c_str(),
                          undouble(e.objtext, sizeof e.objtext).c_str());
          }
        }
      },
      &fin);
  if (rc != 0) return fail(display_name(t), rc);
  if (fin.body.size() >= static_cast<size_t>(OPCTL_REP_FIXED)) {
    opctlrep rep{};
    std::memcpy(&rep, fin.body.data(), std::min(fin.body.size(), sizeof rep));
    rep.reply.rtnmsg[255] = '\0';
    if (rep.reply.rtnmsg[0]) std::fprintf(stderr, "%s", undouble(rep.reply.rtnmsg, 256).c_str());
  }
  if (fin.rc != 0) return fail(display_name(t), fin.rc);
  return 0;
}

int cmd_status(std::vector<std::string>& args) {
  bool long_form = take_flag(args, "-l");
  Target t;
  std::string err;
  if (!parse_target(args, &t, long_form, &err)) return usage_error(err.c_str());
  if (!args.empty()) return usage_error(("unexpected argument " + args[0]).c_str());
  if (long_form) return send_request(t, OPCTL_ACT_STATUS, 1, 0, "");
  std::vector<char> buf(4096);
  auto* rep = reinterpret_cast<statrep*>(buf.data());
  int cont = OPCTL_CONT_NEW;
  bool printed_head = false;
  statcode head{};
  head.objtype = OPCTL_OBJ_HEADING;
  for (int guard = 0; guard < 10000; ++guard) {
    short len = static_cast<short>(buf.size());
    int rc = opctlstat("", t.name.c_str(), t.pid, &len, rep, &cont);
    if (rc == OPCTL_EAGAIN) {
      cont = OPCTL_CONT_NEW;
      printed_head = false;
      continue;
    }
    if (rc != 0) return fail("status of " + (t.name.empty() && t.pid == 0 ? "all subsystems" : display_name(t)), rc);
    if (!printed_head) {
      print_status_entry(head);
      printed_head = true;
    }
    int n = (len - OPCTL_HDR_SIZE) / OPCTL_STATCODE_SIZE;
    for (int i = 0; i < n; ++i) {
      statcode e;
      std::memcpy(&e, buf.data() + OPCTL_HDR_SIZE + i * OPCTL_STATCODE_SIZE, sizeof e);
      if (e.objtype == OPCTL_OBJ_SUBSYS) print_status_entry(e);
    }
    if (cont == 0) return 0;
  }
  return 1;
}

int cmd_trace(std::vector<std::string>& args) {
  bool long_trace = take_flag(args, "-l");
  if (args.size() != 2 || (args[0] != "on" && args[0] != "off")) return usage_error("trace on|off NAME [-l]");
  Target t;
  t.name = args[1];
  return send_request(t, OPCTL_ACT_TRACE, long_trace ? 1 : 0, args[0] == "on" ? 1 : 0, "");
}

int cmd_refresh(std::vector<std::string>& args) {
  if (args.size() != 1) return usage_error("refresh takes one subsystem name");
  Target t;
  t.name = args[0];
  return send_request(t, OPCTL_ACT_REFRESH, 0, 0, "");
}

int cmd_request(std::vector<std::string>& args) {
  std::string value, err;
  if (!take_value(args, "-v", &value, &err)) return usage_error(err.c_str());
  long parm1 = 0;
  if (!value.empty()) {
    char* vend;
    parm1 = std::strtol(value.c_str(), &vend, 0);
    if (*vend || parm1 < -32768 || parm1 > 32767) return usage_error("the request value is -32768 to 32767");
  }
  if (args.size() < 2 || args.size() > 3) return usage_error("request NAME CODE [TEXT] [-v VALUE]");
  char* end;
  long code = std::strtol(args[1].c_str(), &end, 0);
  if (*end || code < OPCTL_ACT_FIRST_OTHER || code > 32767) return usage_error("the request code is 256 to 32767");
  std::string text = args.size() == 3 ? args[2] : "";
  if (text.size() + 1 > static_cast<size_t>(OPCTL_MAX_REQ_DATA)) return usage_error("the request text is too long");
  Target t;
  t.name = args[0];
  return send_request(t, static_cast<int>(code), static_cast<int>(parm1), 0, text);
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  if (argc < 2) return usage_error("no command");
  std::string cmd = argv[1];
  std::vector<std::string> args(argv + 2, argv + argc);
  if (cmd == "-h" || cmd == "--help" || cmd == "help") {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (cmd == "master") return cmd_master(args, argv[0]);
  if (cmd == "define") return cmd_define(args);
  if (cmd == "remove") return cmd_remove(args);
  if (cmd == "show") return cmd_show(args);
  if (cmd == "start") return cmd_start(args);
  if (cmd == "stop") return cmd_stop(args);
  if (cmd == "status") return cmd_status(args);
  if (cmd == "trace") return cmd_trace(args);
  if (cmd == "refresh") return cmd_refresh(args);
  if (cmd == "request") return cmd_request(args);
  return usage_error(("unknown command " + cmd).c_str());
}
