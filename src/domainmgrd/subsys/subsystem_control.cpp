/*
 * Starts, stops, queries and refreshes subsystems through the system controller. Controller calls
 * for status, stop, start and request pass through wrappers sharing one mutex. The start and stop
 * loops poll status, act on what they see and sleep until every reported subsystem has the wanted
 * state or a time limit passes. Ends seen after a start go into a history shared across calls,
 * which makes further starts fail once a subsystem ends too often. The node's own topology and
 * group daemons are recorded in a file before they give way to the domain's, and are started again
 * from that record.
 */
#include "domainmgrd/subsys/subsystem_control.h"

#include <limits.h>
#include <signal.h>
#include <sys/wait.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "domainmgrd/base/command_runner.h"
#include "domainmgrd/base/dmg_paths.h"
#include "domainmgrd/base/file_utils.h"
#include "domainmgrd/messages/dmg_messages.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/opctl/opctl.h"
#include "platform/opctl/opctl_admin.h"
#include "platform/opctl/opctl_settings.h"
#include "platform/opctl/text_words.h"

namespace dmg {

namespace {

// Held by the do_ wrappers for a single controller call, never across a polling loop, so a long
// wait in one thread leaves room for another thread's calls in between.
std::mutex itsOPCTLMutex;
constexpr const char* kSelf = "ZEQ.DomainMgr";

using Clock = std::chrono::steady_clock;

// When each subsystem was seen ended after a start, within the window.
std::mutex g_history_mu;
// Guarded by g_history_mu and keyed by subsystem name. Times are appended in order, so the oldest
// is in front. The steady clock keeps a change of the wall clock from stretching or shrinking the
// window.
std::map<std::string, std::deque<Clock::time_point>> g_ends;
// Stays set until clearCancel, so it fails not only a running domain start but also each one begun
// later.
std::atomic<bool> g_cancel{false};

// Caller holds g_history_mu. Removing from the front is enough because the times are in order; an
// entry exactly as old as the window still counts.
void prune(std::deque<Clock::time_point>& d, Clock::time_point now) {
  while (!d.empty() && now - d.front() > std::chrono::seconds(SubsystemControl::kStartWindowSeconds)) d.pop_front();
}

// Where a subsystem of the domain writes its log.
std::string log_place(const SubsystemStartInfo* domain, const std::string& name) {
  if (domain && !domain->domainId.empty() && (name == "kzpulsar" || name == "kzpeergrp"))
    return var_path(domain->domainId) + "/log/" + name;
  return "the subsystem's log directory";
}

// Does not return and does not take g_history_mu, so callers may hold that mutex here; unwinding
// releases it.
[[noreturn]] void too_many_ends(const SubsystemStartInfo* domain, const std::string& name, int ends) {
  DMGException("PeerDomainRccp::startSubsystems", __LINE__, __FILE__, 27, kMsgSubsystemEnds, name.c_str(), ends,
               log_place(domain, name).c_str(), opctl::log_file().c_str());
}

void check_cancel(const char* fn) {
  if (g_cancel.load()) DMGException(fn, __LINE__, __FILE__, 13, kMsgGoingOffline);
}

// One process that stopSubsystems is waiting for: count is the number of further rounds in which
// it was still stopping, and seen marks it as met in the current round.
struct Stopping {
  pid_t pid = 0;
  int count = 0;
  bool seen = false;
};

std::string base_name(const std::string& p) {
  std::size_t s = p.rfind('/');
  return s == std::string::npos ? p : p.substr(s + 1);
}

// A stop of `name` asked of the controller (`how`: normal or cancel), asked
// again at once while the controller answers to ask again; its answer.
int ask_stop(const std::string& name, int how) {
  opctlrep reply{};
  short len = sizeof reply;
  int rc;
  do rc = do_opctlstop("", name.c_str(), 0, how, &len, &reply, 0);
  while (rc == OPCTL_EAGAIN);
  return rc;
}

// The status query of every name in order; `undefinedIsStopped`: a name the
// controller does not know gives no entry instead of an error.
std::vector<ssStatus> query_status(const std::vector<std::string>& names, bool undefinedIsStopped) {
  std::vector<ssStatus> out;
  for (const std::string& name : names) {
    // The answer may come in several pieces: the call updates cont, and the query of this name is
    // over once cont is 0.
    int cont = OPCTL_CONT_NEW;
    while (cont != 0) {
      alignas(8) char buf[4096] = {};
      auto* reply = reinterpret_cast<statrep*>(buf);
      short len = sizeof buf;
      int rc = do_opctlstat("", name.c_str(), 0, &len, reply, &cont);
      if (rc == OPCTL_EAGAIN) {
        cont = OPCTL_CONT_NEW;
        continue;
      }
      // Leaves only the loop over this name's pieces; the remaining names are still queried.
      if (rc == OPCTL_ENOSUBSYS && undefinedIsStopped) break;
      if (rc != 0) throw norq_rmf::RMOperError("PeerDomainRccp::getSubsystemStatus", __LINE__, __FILE__, "opctlstat", rc);
      // A reply no longer than its header holds no entries. The integer division drops an
      // incomplete entry at the end.
      int entries = len > OPCTL_HDR_SIZE ? (len - OPCTL_HDR_SIZE) / OPCTL_STATCODE_SIZE : 0;
      for (int i = 0; i < entries; ++i) {
        statcode c;
        // Copied out instead of cast, because an entry's place in the byte buffer need not suit
        // the alignment of statcode.
        std::memcpy(&c, buf + OPCTL_HDR_SIZE + OPCTL_STATCODE_SIZE * i, sizeof c);
        if (c.objtype != OPCTL_OBJ_SUBSYS) continue;
        // The name field need not end in a null byte, hence strnlen. Leading blanks go and the
        // name is cut at the next blank: "  kzpulsar x" becomes "kzpulsar".
        std::string n(c.objname, strnlen(c.objname, sizeof c.objname));
        std::size_t b = n.find_first_not_of(' ');
        n = b == std::string::npos ? "" : n.substr(b);
        if (std::size_t e = n.find(' '); e != std::string::npos) n.resize(e);
        // This daemon's own entry is left out, so the stop loop, which acts on these entries, does
        // not ask for its own end.
        if (n == kSelf || n.empty()) continue;
        ssStatus st;
        std::snprintf(st.name, sizeof st.name, "%s", n.c_str());
        st.status = c.status;
        // A pid is read only in these states; in others it keeps the value ssStatus gives it.
        if (st.status == 1 || (st.status >= 3 && st.status <= 6))
          st.pid = SubsystemControl::pid_from_text(c.objtext, sizeof c.objtext);
        out.push_back(st);
      }
    }
  }
  return out;
}

}  // namespace

int do_opctlstat(const char* host, const char* name, int pid, short* replyLength, statrep* reply, int* cont) {
  std::lock_guard<std::mutex> g(itsOPCTLMutex);
  return opctlstat(host, name, pid, replyLength, reply, cont);
}
int do_opctlstop(const char* host, const char* name, int pid, short stopType, short* replyLength, opctlrep* reply,
                 int stopFrom) {
  std::lock_guard<std::mutex> g(itsOPCTLMutex);
  return opctlstop(host, name, pid, stopType, replyLength, reply, stopFrom);
}
int do_opctlstrt(const char* host, const char* name, const char* environment, const char* arguments,
                 unsigned restart, int startFrom) {
  std::lock_guard<std::mutex> g(itsOPCTLMutex);
  return opctlstrt(host, name, environment, arguments, restart, startFrom);
}
int do_opctlsrqt_r(const char* host, const char* name, pid_t pid, short reqlen, const char* subreq, short* replen,
                   char* reply, int startAlso, int* cont, char** handle) {
  std::lock_guard<std::mutex> g(itsOPCTLMutex);
  return opctlsrqt_r(host, name, pid, reqlen, subreq, replen, reply, startAlso, cont, handle);
}

// Takes the second blank-separated word if it is a number, else the third, else gives 0. "a 4711
// b" and "a b 4711" both give 4711, while "4711 a" gives 0 because the first word is not
// considered.
pid_t SubsystemControl::pid_from_text(const char* objtext, std::size_t size) {
  std::string t(objtext, strnlen(objtext, size));
  std::vector<std::string> words;
  std::size_t at = 0;
  while (at < t.size()) {
    std::size_t b = t.find_first_not_of(' ', at);
    if (b == std::string::npos) break;
    std::size_t e = t.find(' ', b);
    words.push_back(t.substr(b, e == std::string::npos ? std::string::npos : e - b));
    at = e == std::string::npos ? t.size() : e;
  }
  auto number = [](const std::string& w, pid_t* out) {
    // At most nine digits, so the largest value, 999999999, fits a 32-bit pid_t and stol cannot
    // overflow.
    if (w.empty() || w.size() > 9 || w.find_first_not_of("0123456789") != std::string::npos) return false;
    *out = static_cast<pid_t>(std::stol(w));
    return true;
  };
  pid_t p = 0;
  if (words.size() > 1 && number(words[1], &p)) return p;
  if (words.size() > 2 && number(words[2], &p)) return p;
  return 0;
}

// Confirms that the pid runs the program the controller has defined for the name, since a pid
// taken from status text may belong to another process. Every doubt, such as no definition or an
// unreadable link, gives false.
bool SubsystemControl::safe_to_kill(pid_t pid, const std::string& name) {
  // To kill, 0 and negative numbers mean process groups or all processes, and 1 is init. This
  // process and the leader of its group are refused too.
  if (pid <= 1 || pid == ::getpid() || pid == ::getpgrp()) return false;
  std::vector<opctl::SubsystemDef> defs;
  if (opctl::list_definitions(name, &defs) != 0 || defs.empty()) return false;
  char exe[4096];
  // readlink adds no terminating null, so one byte of the buffer is kept free for it.
  ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), exe, sizeof exe - 1);
  if (n <= 0) return false;
  exe[n] = '\0';
  std::string running = base_name(exe);
  // Linux appends " (deleted)", ten characters, when the program file was removed or replaced
  // while running. "pulsard (deleted)" has 17 characters and is cut to 7, "pulsard".
  if (running.size() > 10 && running.compare(running.size() - 10, 10, " (deleted)") == 0)
    running.resize(running.size() - 10);
  for (const auto& d : defs) {
    if (d.name != name) continue;
    // The definition may name a link to the program (/bin/sh and its shell).
    char real[4096];
    // The exe link shows the resolved program, so the defined path is resolved as well before
    // comparing. If it no longer resolves, the path is used as written. Only the file names are
    // compared, not the directories.
    std::string defined = ::realpath(d.path.c_str(), real) ? std::string(real) : d.path;
    if (base_name(defined) == running) return true;
  }
  return false;
}

// Keeps the names whose definition runs a program with the same file name as the subsystem:
// kzpulsar run from a path ending in /kzpulsar passes, from one ending in /pulsard it does not.
// Names whose definitions cannot be listed are left out; the order stays.
std::vector<std::string> SubsystemControl::domainDefined(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const std::string& name : names) {
    std::vector<opctl::SubsystemDef> defs;
    if (opctl::list_definitions(name, &defs) != 0) continue;
    for (const opctl::SubsystemDef& d : defs)
      if (d.name == name && base_name(d.path) == name) {
        out.push_back(name);
        break;
      }
  }
  return out;
}

// Unlike the query in stopSubsystems, a name the controller does not know raises an error here.
std::vector<ssStatus> SubsystemControl::getSubsystemStatus(const std::vector<std::string>& names) {
  return query_status(names, false);
}

// Returns once every subsystem reported is stopped, which is at once when none is known to the
// controller. Each round queries afresh, asks active ones to stop and watches the stopping ones,
// so a subsystem that becomes active again meanwhile is asked again.
void SubsystemControl::stopSubsystems(const std::vector<std::string>& names) {
  std::vector<Stopping> stopping;
  // Bounded (kStopLimitSeconds): see there.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kStopLimitSeconds);
  for (;;) {
    // A subsystem the controller does not know is not running: on a node
    // fresh from installation the domain's topology and group subsystems
    // are defined only by the online's control commands, after the online's
    // first stop of them, which an error here would fail on every such node.
    std::vector<ssStatus> st = query_status(names, true);
    std::size_t stopped = 0;
    for (const ssStatus& s : st) {
      if (s.status == 1) {
        int rc = ask_stop(s.name, OPCTL_STOP_NORMAL);
        // These answers do not end the wait: the next round's status query decides what happens
        // then.
        if (rc != 0 && rc != -9044 && rc != -9004 && rc != -9017 && rc != -9036 && rc != -9014 && rc != -9006)
          throw norq_rmf::RMOperError("PeerDomainRccp::stopSubsystems", __LINE__, __FILE__, "opctlstop", rc);
      } else if (s.status == 2 || s.status == 11) {
        ++stopped;
      } else if (s.status == 3 && s.pid > 0) {
        Stopping* e = nullptr;
        for (Stopping& x : stopping)
          if (x.pid == s.pid) e = &x;
        if (e) {
          e->seen = true;
          // The first sighting stores a count of 0, so the kill comes at the 101st further round,
          // after at least ten seconds of 100 ms sleeps. While the process remains, each later
          // round checks the pid and tries again.
          if (++e->count > 100) {
            if (safe_to_kill(s.pid, s.name)) {
              trace_error("subsystem %s (pid %d) does not stop: killed", s.name, static_cast<int>(s.pid));
              ::kill(s.pid, SIGKILL);
            } else {
              trace_error("subsystem %s reports pid %d, which is not its program: not killed", s.name,
                          static_cast<int>(s.pid));
            }
          }
        } else if (stopping.size() < 10) {
          // At most ten processes are tracked at once. Others are still waited for and get a place
          // when one becomes free.
          stopping.push_back({s.pid, 0, true});
        }
      }
    }
    if (stopped == st.size()) return;
    // A pid not met in this round is dropped, so a count covers consecutive rounds only. The marks
    // of the others are cleared for the next round.
    for (std::size_t i = 0; i < stopping.size();) {
      if (!stopping[i].seen) stopping.erase(stopping.begin() + static_cast<long>(i));
      else stopping[i++].seen = false;
    }
    if (std::chrono::steady_clock::now() >= deadline)
      throw norq_rmf::RMOperError("PeerDomainRccp::stopSubsystems", __LINE__, __FILE__, "stop time limit",
                                  kStopLimitSeconds);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Sends the stop whatever the present status is, where stopSubsystems asks only active subsystems.
// The answer is just traced, since the wait that follows decides the outcome.
void SubsystemControl::stopKeepingStopped(const std::string& name) {
  int rc = ask_stop(name, OPCTL_STOP_NORMAL);
  trace_info(1, "stop of %s, which stays stopped: %d", name.c_str(), rc);
  stopSubsystems({name});
}

// After this, ends seen earlier no longer count against a start.
void SubsystemControl::resetStartHistory() {
  std::lock_guard<std::mutex> g(g_history_mu);
  g_ends.clear();
}

// Records one end and raises once the window holds kStartLimit of them. The lock is confined to
// the inner block, so callers must not hold g_history_mu, which is not recursive.
void SubsystemControl::endedAfterStart(const SubsystemStartInfo* domain, const std::string& name) {
  int ends;
  {
    std::lock_guard<std::mutex> g(g_history_mu);
    auto& d = g_ends[name];
    Clock::time_point now = Clock::now();
    prune(d, now);
    d.push_back(now);
    ends = static_cast<int>(d.size());
  }
  trace_error("subsystem %s ended after it was started (%d times within %d seconds)", name.c_str(), ends,
              kStartWindowSeconds);
  if (ends >= kStartLimit) too_many_ends(domain, name, ends);
}

// Checks once, without waiting. The first ended subsystem found always raises, even below the
// limit, after its end is added to the history; a std::exception from the status query counts as
// nothing found.
void SubsystemControl::raiseIfEnded(const SubsystemStartInfo* domain, const std::vector<std::string>& names) {
  std::vector<ssStatus> st;
  try {
    st = getSubsystemStatus(names);
  } catch (const std::exception&) {
    return;
  }
  for (const ssStatus& s : st)
    if (s.status == 2 || s.status == 11) {
      endedAfterStart(domain, s.name);
      std::lock_guard<std::mutex> g(g_history_mu);
      // The lock is needed for reading g_ends in the argument. endedAfterStart had to come before
      // it because it takes the same mutex.
      too_many_ends(domain, s.name, static_cast<int>(g_ends[s.name].size()));
    }
}

void SubsystemControl::cancelStarts() { g_cancel = true; }
void SubsystemControl::clearCancel() { g_cancel = false; }
bool SubsystemControl::startsCancelled() { return g_cancel.load(); }

// Polls until all names are active, starting those that are stopped. Subsystems in any other state
// are only waited for. A null domain means the node's own daemons: no cancelling, and no
// environment or arguments added.
void SubsystemControl::startSubsystems(const SubsystemStartInfo* domain, const std::vector<std::string>& names) {
  const char* fn = "PeerDomainRccp::startSubsystems";
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kStartLimitSeconds);
  // What this call started, and when it last saw each of them ended.
  std::map<std::string, Clock::time_point> started, ended;
  for (;;) {
    // Only a domain's start is stopped: the offline sequence's starts are not.
    if (domain) check_cancel(fn);
    std::vector<ssStatus> st = getSubsystemStatus(names);
    std::size_t active = 0;
    for (const ssStatus& s : st) {
      if (s.status == 1) {
        ++active;
        ended.erase(s.name);
      } else if (s.status == 2 || s.status == 11) {
        Clock::time_point now = Clock::now();
        // A subsystem found stopped before this call started it is not counted as an end.
        if (started.count(s.name)) {
          // Ended again after this call's start: counted once per end, and
          // started again a second later at the soonest.
          if (!ended.count(s.name)) {
            ended[s.name] = now;
            endedAfterStart(domain, s.name);
          }
          // With a poll every 200 ms, a subsystem that ended stays untouched for about five
          // rounds, so one that fails at once is not restarted in a tight loop.
          if (now - ended[s.name] < std::chrono::seconds(1)) continue;
        }
        {
          std::lock_guard<std::mutex> g(g_history_mu);
          auto& d = g_ends[s.name];
          prune(d, now);
          // The history outlives a call, so ends from earlier calls within the window can refuse
          // even the first start here.
          if (static_cast<int>(d.size()) >= kStartLimit) {
            int n = static_cast<int>(d.size());
            too_many_ends(domain, s.name, n);
          }
        }
        started[s.name] = now;
        // Forgetting the end makes the next one count as new, with its own one-second wait.
        ended.erase(s.name);
        std::string env, args;
        // The version is appended after this text, hence its leading blank. For a domain d1 with
        // active version 2.0 the group daemon gets "KZ_CLUSTER_NAME=d1
        // KPD_ACTIVE_NORQ_VERSION=2.0", the topology daemon only the first part.
        if (domain && (std::strcmp(s.name, "kzpulsar") == 0 || std::strcmp(s.name, "kzpeergrp") == 0))
          env = "KZ_CLUSTER_NAME=" + domain->domainName;
        // The group daemon would otherwise read the active version from the
        // registry row of the current domain, which the online sequence
        // names only after this start: it would find the node's own (IW)
        // and stop for want of a version.
        if (domain && std::strcmp(s.name, "kzpeergrp") == 0 && !domain->activeVersion.empty())
          env += " KPD_ACTIVE_NORQ_VERSION=" + domain->activeVersion;
        if (domain && std::strcmp(s.name, "kzpulsar") == 0)
          args = "-m " + var_path(domain->domainId) + "/cfg/machine.lst -M \"\"";
        int rc = do_opctlstrt("", s.name, env.c_str(), args.c_str(), 0, 0);
        // A subsystem already running is no failure; the next status query shows its state.
        if (rc < 0 && rc != OPCTL_EALREADY) throw norq_rmf::RMOperError(fn, __LINE__, __FILE__, "opctlstrt", rc);
      }
    }
    if (active == st.size()) return;
    if (std::chrono::steady_clock::now() >= deadline)
      throw norq_rmf::RMOperError(fn, __LINE__, __FILE__, "start time limit", kStartLimitSeconds);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

// Goes through the names in order; the first failure raises and leaves the later ones without a
// refresh.
void SubsystemControl::refreshSubsystems(const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    subreq req{};
    req.object = OPCTL_OBJ_SUBSYS;
    req.action = OPCTL_ACT_REFRESH;
    std::snprintf(req.objname, sizeof req.objname, "%s", name.c_str());
    opctlrep reply{};
    short replen = sizeof reply;
    int cont = OPCTL_CONT_NEW;
    char* handle = nullptr;
    int rc = do_opctlsrqt_r("", name.c_str(), 0, static_cast<short>(sizeof req), reinterpret_cast<const char*>(&req),
                            &replen, reinterpret_cast<char*>(&reply), 0, &cont, &handle);
    std::free(handle);
    trace_info(1, "refresh %s: %d %.256s", name.c_str(), rc, reply.reply.rtnmsg);
    if (rc != 0) throw norq_rmf::RMOperError("PeerDomainRccp::refreshSubsystems", __LINE__, __FILE__, "opctlsrqt_r", rc);
  }
}

// The exit code of the command decides: 0 needs nothing, 3 leads to a refresh, and others are
// traced. Failures of the refresh are traced too, so a std::exception from it does not reach the
// caller.
void SubsystemControl::followDomainKey() {
  const int status = exec_command({command_path("kzpulsar"), "-U"}, 30);
  if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) == 0) return;
  if (WEXITSTATUS(status) != 3) {
    trace_error("kzpulsar -U: the packet key file cannot be made from the domain key (exit %d)", WEXITSTATUS(status));
    return;
  }
  trace_info(1, "the domain key changed since the topology daemon started: refreshing it");
  try {
    refreshSubsystems({"kzpulsar"});
  } catch (const std::exception& e) {
    trace_error("the topology daemon did not take the new key: %s", e.what());
  }
}

std::string SubsystemControl::nodeDaemonsFile() { return var_path("IW/run/DomainMgr.node_daemons"); }

namespace {

std::vector<std::string> recorded_node_daemons() {
  std::vector<std::string> out;
  std::ifstream in(SubsystemControl::nodeDaemonsFile());
  // A missing file gives an empty list. Invalid and repeated names are skipped, and reading stops
  // at 64 names.
  for (std::string l; std::getline(in, l) && out.size() < 64;)
    if (opctl::valid_name(l) && std::find(out.begin(), out.end(), l) == out.end()) out.push_back(l);
  return out;
}

}  // namespace

namespace {

// The default of the topology daemon's UDP port and of its clients' socket.
constexpr int kTopologyDefaultPort = 4890;
constexpr const char* kTopologyDefaultSocket = "/var/ha/soc/pulsar/server_socket";

// The value of NAME in a definition's environment text ("" when unset).
std::string env_value(const std::string& text, const std::string& name) {
  std::vector<std::string> words;
  std::string why;
  if (!opctl::split_environment(text, &words, &why)) return "";
  std::string value;
  // The name is compared together with its "=", so HB_SOCKET does not match HB_SOCKET_X=1. With
  // several settings the last one counts: "A=1 A=2" gives "2".
  for (const std::string& w : words)
    if (w.compare(0, name.size() + 1, name + "=") == 0) value = w.substr(name.size() + 1);
  return value;
}

// The clients' socket of a topology daemon defined with `env`.
std::string topology_socket(const std::string& env) {
  std::string base = env_value(env, "HB_SERVER_SOCKET");
  if (base.empty()) base = kTopologyDefaultSocket;
  std::string domain = env_value(env, "HA_DOMAIN_NAME");
  // With HA_DOMAIN_NAME=d1 and no HB_SERVER_SOCKET the result is
  // "/var/ha/soc/pulsar/server_socket.d1".
  return domain.empty() ? base : base + "." + domain;
}

}  // namespace

// Tells whether a node's topology daemon shares neither UDP port nor client socket with the
// domain's, so that takeOverNodeDaemons need not wait for its end.
bool SubsystemControl::topologyDaemonApart(const opctl::SubsystemDef& d, int domainTopologyPort,
                                           const std::string& domainServerSocket) {
  std::string text = env_value(d.env, "HB_SOCKET");
  int port = kTopologyDefaultPort;
  // Text that is not one to five digits leaves the default port, which gives false below, so an
  // unreadable setting leads to the waiting stop. Five digits cannot overflow stoi.
  if (!text.empty() && text.size() <= 5 && text.find_first_not_of("0123456789") == std::string::npos)
    port = std::stoi(text);
  // With a domain port of 4900, a daemon on 4890 or 4900 is not apart; one on 5000 still has to
  // differ in its socket.
  if (port == kTopologyDefaultPort || port == domainTopologyPort) return false;
  return topology_socket(d.env) != domainServerSocket;
}

// The record is written before the first stop, so that a failure or an end of this process midway
// still leaves giveBackNodeDaemons the names to restart.
void SubsystemControl::takeOverNodeDaemons(int domainTopologyPort) {
  std::vector<opctl::SubsystemDef> defs;
  if (opctl::list_definitions("", &defs) != 0) return;
  std::vector<std::string> own;
  std::string domainSocket = kTopologyDefaultSocket;
  for (const opctl::SubsystemDef& d : defs) {
    std::string program = base_name(d.path);
    if (d.name == "kzpulsar") domainSocket = topology_socket(d.env);
    // The node's own daemons are known by their program, whatever their name; the domain's two
    // subsystems are excluded by name.
    if (d.name != "kzpulsar" && d.name != "kzpeergrp" && (program == "pulsard" || program == "peergrpd"))
      own.push_back(d.name);
  }
  if (own.empty()) return;
  std::vector<std::string> running, taken = recorded_node_daemons();
  // Everything not stopped counts as running, including what is just starting or stopping.
  for (const ssStatus& s : getSubsystemStatus(own))
    if (s.status != 2 && s.status != 11) running.push_back(s.name);
  if (running.empty()) return;
  // New names join those recorded before, so daemons taken over by an earlier call, and stopped
  // since, are not lost from the record.
  for (const std::string& n : running)
    if (std::find(taken.begin(), taken.end(), n) == taken.end()) taken.push_back(n);
  std::string text;
  for (const std::string& n : taken) text += n + "\n";
  write_file_replace(nodeDaemonsFile(), text, 0644);
  std::string list;
  for (const std::string& n : running) list += (list.empty() ? "" : " ") + n;
  trace_info(1, "the node's own daemons give way to the domain's: %s", list.c_str());
  std::vector<std::string> waited, apart;
  for (const std::string& n : running) {
    const opctl::SubsystemDef* d = nullptr;
    for (const opctl::SubsystemDef& x : defs)
      if (x.name == n) d = &x;
    // Group daemons are never apart, so they are among those whose end is awaited.
    bool alone = d && base_name(d->path) == "pulsard" && topologyDaemonApart(*d, domainTopologyPort, domainSocket);
    (alone ? apart : waited).push_back(n);
  }
  // The group daemons first: they are the topology daemons' clients.
  if (!waited.empty()) stopSubsystems(waited);
  for (const std::string& n : apart) {
    // A cancel stop (its end signal) is answered at once, where a normal one
    // is answered only once the daemon has ended; the daemon takes either
    // for its orderly exit, and the controller kills it should it hang.
    int rc = ask_stop(n, OPCTL_STOP_CANCEL);
    trace_info(1, "the node's own topology daemon %s ends beside the domain's (%d)", n.c_str(), rc);
    // An accepted request, or a daemon already stopping, is enough; any other answer falls back to
    // the stop that waits.
    if (rc != 0 && rc != OPCTL_ESTOPPING) stopSubsystems({n});
  }
}

// A name whose definition is gone is skipped. A start failure is traced and ends the loop, and the
// record is removed in that case too.
void SubsystemControl::giveBackNodeDaemons() {
  std::vector<std::string> taken = recorded_node_daemons();
  if (taken.empty()) {
    ::unlink(nodeDaemonsFile().c_str());
    return;
  }
  // Those still defined, the topology daemons first (the group daemon is
  // their client).
  std::vector<std::string> defined, later;
  for (const std::string& n : taken) {
    std::vector<opctl::SubsystemDef> defs;
    if (opctl::list_definitions(n, &defs) != 0 || defs.empty()) continue;
    (base_name(defs[0].path) == "pulsard" ? defined : later).push_back(n);
  }
  defined.insert(defined.end(), later.begin(), later.end());
  try {
    // One call per daemon: each must be active before the next is started, which is what makes the
    // order of the list effective.
    for (const std::string& n : defined) startSubsystems(nullptr, {n});
    trace_info(1, "the node's own daemons are back: %zu", defined.size());
  } catch (const std::exception& e) {
    trace_error("the node's own daemons could not be started again: %s", e.what());
  }
  ::unlink(nodeDaemonsFile().c_str());
}

int SubsystemControl::sendReqSubsystem(const char* name, int action, const char* text) {
  char buf[OPCTL_MAX_SUBREQ] = {};
  subreq req{};
  req.object = OPCTL_OBJ_SUBSYS;
  req.action = static_cast<short>(action);
  std::snprintf(req.objname, sizeof req.objname, "%s", name ? name : "");
  std::memcpy(buf, &req, sizeof req);
  // Text beyond 1961 bytes is cut off; null text is sent as an empty string.
  std::size_t n = text ? strnlen(text, 1961) : 0;
  if (n) std::memcpy(buf + sizeof req, text, n);
  buf[sizeof req + n] = '\0';
  opctlrep reply{};
  short replen = sizeof reply;
  int cont = OPCTL_CONT_NEW;
  char* handle = nullptr;
  // The length counts the terminating null: the text "abc" gives the size of subreq plus 4, no
  // text gives that size plus 1.
  int rc = do_opctlsrqt_r("", name, 0, static_cast<short>(sizeof req + n + 1), buf, &replen,
                          reinterpret_cast<char*>(&reply), 0, &cont, &handle);
  std::free(handle);
  trace_info(1, "request %d to %s: %d, reply %d %.256s", action, name ? name : "", rc, reply.reply.rtncode,
             reply.reply.rtnmsg);
  return rc != 0 ? reply.reply.rtncode : 0;
}

}  // namespace dmg
