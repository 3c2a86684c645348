// Programs watched as an administrator or an event response manager watches
// them through the monitoring daemon: a defined program lists exactly the
// processes that run it as they start and end, an unfiltered one what pgrep
// finds, a match set naming one program makes an implicit program that goes
// with the match set, and defines the class refuses.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>

#include "platform/proc_info/proc_info.h"
#include "tests/sysgauged/support/sysgauge_node.h"

namespace {

using namespace sgtest;
using Pids = std::vector<std::int64_t>;

mc_attribute_t text(const char* name, const char* v) {
  mc_attribute_t a{};
  a.mc_at_name = const_cast<char*>(name);
  a.mc_at_dtype = KZ_CHAR_PTR;
  a.mc_at_value.ptr_char = const_cast<char*>(v);
  return a;
}

// Child processes running sleep with an argument of their own, killed and
// reaped when the test ends.
class Sleepers {
 public:
  explicit Sleepers(std::string tag) : tag_(std::move(tag)) {}
  ~Sleepers() {
    for (pid_t p : live_) {
      kill(p, SIGKILL);
      waitpid(p, nullptr, 0);
    }
  }
  pid_t start() {
    pid_t p = fork();
    if (p == 0) {
      execl("/bin/sleep", "sleep", tag_.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    live_.push_back(p);
    // Listed only once it runs sleep.
    for (int i = 0; i < 200; ++i) {
      procinfo::Process pr;
      if (procinfo::read_process(p, &pr) == procinfo::Lookup::found && std::string(pr.comm) == "sleep") break;
      usleep(10000);
    }
    return p;
  }
  void end(pid_t p, bool reap = true) {
    kill(p, SIGKILL);
    if (reap) {
      waitpid(p, nullptr, 0);
      live_.erase(std::remove(live_.begin(), live_.end(), p), live_.end());
    }
  }
  const std::string& tag() const { return tag_; }

 private:
  std::string tag_;
  std::vector<pid_t> live_;
};

std::string unique_tag() { return "3599." + std::to_string(getpid()) + std::to_string(time(nullptr) % 1000); }

kz_resource_handle_t define_program(mc_sess_hndl_t s, const char* name, const char* program, const char* filter,
                                    std::uint32_t* error = nullptr, std::string* msg = nullptr) {
  std::vector<mc_attribute_t> attrs = {text("Name", name), text("ProgramName", program)};
  if (filter) attrs.push_back(text("Filter", filter));
  mc_define_rsrc_rsp_t* d = nullptr;
  kz_resource_handle_t h{};
  if (mc_define_resource_bp(s, &d, "ZEQ.Program", attrs.data(), static_cast<std::uint32_t>(attrs.size()), nullptr) != 0) {
    if (error) *error = 0xFFFFFFFF;
    return h;
  }
  if (error) *error = d->mc_error.mc_errnum;
  if (msg && d->mc_error.mc_error_msg) *msg = d->mc_error.mc_error_msg;
  h = d->mc_rsrc_hndl;
  mc_free_response(d);
  return h;
}

// (A NodeIDs of more than this node is refused by the daemon itself, as the
// class's locator, before the manager sees the define.)

// The current list of Processes (the daemon's value; a query starts the
// monitoring when nothing monitors it yet).
Pids processes(mc_sess_hndl_t s, const kz_resource_handle_t& h, std::uint32_t* error = nullptr) {
  const char* names[] = {"Processes"};
  mc_query_rsp_t* r = nullptr;
  Pids out;
  if (mc_query_d_handle_bp(s, &r, &h, names, 1) != 0) {
    if (error) *error = 0xFFFFFFFF;
    return out;
  }
  if (error) *error = r->mc_error.mc_errnum;
  if (r->mc_attr_count == 1 && r->mc_attrs[0].mc_at_dtype == KZ_SD_PTR && r->mc_attrs[0].mc_at_value.ptr_sd) {
    const kz_structured_data_t* sd = r->mc_attrs[0].mc_at_value.ptr_sd;
    if (sd->count == 4 && sd->elements[2].value.ptr_array) {
      const kz_array_t* a = sd->elements[2].value.ptr_array;
      for (std::uint32_t i = 0; i < a->count; ++i) out.push_back(a->elements[i].val_int64);
      EXPECT_EQ(sd->elements[0].value.val_int32, static_cast<std::int32_t>(a->count)) << "CurPidCount";
    }
  }
  mc_free_response(r);
  return out;
}

Pids sorted(std::initializer_list<pid_t> l) {
  Pids v(l.begin(), l.end());
  std::sort(v.begin(), v.end());
  return v;
}

Pids pgrep_sleep() {
  auto r = testctl::run("pgrep -x sleep");
  Pids v;
  std::istringstream in(r.out);
  long long p;
  while (in >> p) v.push_back(p);
  std::sort(v.begin(), v.end());
  return v;
}

std::uint32_t register_processes(mc_sess_hndl_t s, const kz_resource_handle_t& h, Events* ev) {
  mc_reg_rsp_t* r = nullptr;
  if (mc_reg_event_handle_bp(s, &r, 0, &h, nullptr, 0, "Processes.CurPidCount != Processes.CurPidCount@P", nullptr,
                             Events::cb, ev) != 0)
    return 0;
  std::uint32_t id = r->mc_error.mc_errnum ? 0 : r->mc_registration_id;
  mc_free_response(r);
  return id;
}

TEST(ProgramClass, ADefinedProgramListsItsProcessesAsTheyStartAndEnd) {
  SysgaugeNode n;
  n.start();
  if (IsSkipped() || HasFatalFailure()) return;
  Client c;
  ASSERT_TRUE(c.ok());
  c.dispatch();
  Sleepers sl(unique_tag());
  pid_t a = sl.start(), b = sl.start();
  std::string filter = "args |< {'" + sl.tag() + "'}";
  std::uint32_t err = 0;
  kz_resource_handle_t h = define_program(c.s(), "my sleepers", "sleep", filter.c_str(), &err);
  ASSERT_EQ(err, 0u) << n.logs();
  // Monitored from now on: the daemon keeps its value current.
  Events ev;
  ASSERT_NE(register_processes(c.s(), h, &ev), 0u) << n.logs();
  EXPECT_EQ(processes(c.s(), h), sorted({a, b})) << n.logs();

  pid_t d = sl.start();
  EXPECT_TRUE(SysgaugeNode::wait_until([&] { return processes(c.s(), h) == sorted({a, b, d}); }, 25s))
      << "a new process joins at the next scan\n" << n.logs();
  // An ended process leaves within a scan period, reaped or still a zombie.
  auto t0 = std::chrono::steady_clock::now();
  sl.end(a);
  sl.end(b, false);
  EXPECT_TRUE(SysgaugeNode::wait_until([&] { return processes(c.s(), h) == sorted({d}); }, 25s)) << n.logs();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 15s) << "detected within the 10-second period";
  // The events carried the changes as they came.
  ASSERT_TRUE(ev.wait_for(2)) << n.logs();
  bool sawRemoval = false;
  for (auto& e : ev.all())
    if (std::find(e.changes.begin(), e.changes.end(), a) != e.changes.end() &&
        std::find(e.current.begin(), e.current.end(), a) == e.current.end())
      sawRemoval = true;
  EXPECT_TRUE(sawRemoval) << "an event's change list named the ended process";
}

TEST(ProgramClass, AnUnfilteredProgramListsExactlyWhatPgrepFinds) {
  SysgaugeNode n;
  n.start();
  if (IsSkipped() || HasFatalFailure()) return;
  Client c;
  ASSERT_TRUE(c.ok());
  Sleepers sl(unique_tag());
  const pid_t a = sl.start();
  const pid_t b = sl.start();
  std::uint32_t err = 0;
  kz_resource_handle_t h = define_program(c.s(), "every sleep", "sleep", nullptr, &err);
  ASSERT_EQ(err, 0u) << n.logs();
  // Other sleep processes of the machine come and go (other tests run beside
  // this one), and the daemon looks for new and ended processes every 10 s:
  // ours are listed; so is every sleep pgrep finds before and after the query
  // that started more than a scan period ago; and every process listed is one
  // pgrep found, or one that has ended since.
  auto has = [](const Pids& v, std::int64_t p) { return std::binary_search(v.begin(), v.end(), p); };
  auto started_before = [](std::int64_t p, std::int64_t when) {
    procinfo::Process pr;
    return procinfo::read_process(static_cast<pid_t>(p), &pr) == procinfo::Lookup::found && pr.start_time < when;
  };
  auto ended = [](std::int64_t p) {
    procinfo::Process pr;
    return procinfo::read_process(static_cast<pid_t>(p), &pr) != procinfo::Lookup::found || pr.ended();
  };
  bool same = false;
  Pids got, before, after;
  for (int i = 0; i < 10 && !same; ++i) {
    if (i > 0) usleep(100000);
    const std::int64_t settled = static_cast<std::int64_t>(time(nullptr)) - 12;
    before = pgrep_sleep();
    got = processes(c.s(), h);
    std::sort(got.begin(), got.end());
    after = pgrep_sleep();
    same = has(got, a) && has(got, b);
    for (std::int64_t p : before)
      if (has(after, p) && !has(got, p) && started_before(p, settled)) same = false;
    for (std::int64_t p : got)
      if (!has(before, p) && !has(after, p) && !ended(p)) same = false;
  }
  auto show = [](const Pids& v) {
    std::string t;
    for (std::int64_t p : v) t += " " + std::to_string(p);
    return t;
  };
  EXPECT_TRUE(same) << "pgrep -x sleep and Processes differ: pgrep" << show(before) << " /" << show(after)
                    << ", Processes" << show(got) << "\n"
                    << n.logs();
}

TEST(ProgramClass, AMatchSetOnOneProgramMakesAnImplicitProgramThatGoesWithIt) {
  SysgaugeNode n;
  n.start();
  if (IsSkipped() || HasFatalFailure()) return;
  Client c;
  ASSERT_TRUE(c.ok());
  c.dispatch();
  Sleepers sl(unique_tag());
  pid_t a = sl.start();
  Events ev;
  mc_reg_rsp_t* r = nullptr;
  ASSERT_EQ(mc_reg_event_select_bp(c.s(), &r, MC_REG_OPTS_IMMED_EVAL, "ZEQ.Program", "ProgramName == \"sleep\"",
                                   nullptr, 0, "Processes.CurPidCount != Processes.CurPidCount@P", nullptr,
                                   Events::cb, &ev),
            0);
  std::uint32_t reg = r->mc_error.mc_errnum ? 0 : r->mc_registration_id;
  std::string why = r->mc_error.mc_error_msg ? r->mc_error.mc_error_msg : "";
  mc_free_response(r);
  ASSERT_NE(reg, 0u) << why << n.logs();
  // One implicit program, named after its selection.
  std::vector<kz_resource_handle_t> implicit;
  ASSERT_TRUE(SysgaugeNode::wait_until([&] {
    implicit = enumerate(c.s(), "ZEQ.Program", "Origin == 0");
    return implicit.size() == 1;
  })) << n.logs();
  const char* names[] = {"Name", "ProgramName", "Filter"};
  mc_query_rsp_t* q = nullptr;
  ASSERT_EQ(mc_query_p_handle_bp(c.s(), &q, &implicit[0], names, 3), 0);
  ASSERT_EQ(q->mc_attr_count, 3u);
  EXPECT_STREQ(q->mc_attrs[0].mc_at_value.ptr_char, "ProgramName == 'sleep'");
  EXPECT_STREQ(q->mc_attrs[1].mc_at_value.ptr_char, "sleep");
  EXPECT_STREQ(q->mc_attrs[2].mc_at_value.ptr_char, "");
  mc_free_response(q);
  // Its processes are watched: the first evaluation lists ours, and a new
  // one comes as a change (other sleep processes of the machine may come
  // and go meanwhile).
  ASSERT_TRUE(ev.wait_for(1)) << n.logs();
  auto first = ev.all()[0];
  EXPECT_NE(std::find(first.current.begin(), first.current.end(), a), first.current.end());
  pid_t b = sl.start();
  EXPECT_TRUE(SysgaugeNode::wait_until(
      [&] {
        for (auto& e : ev.all())
          if (std::find(e.changes.begin(), e.changes.end(), b) != e.changes.end() &&
              std::find(e.current.begin(), e.current.end(), b) != e.current.end())
            return true;
        return false;
      },
      25s))
      << "an event with the new process in its change list\n" << n.logs();
  // A client cannot undefine it.
  mc_undefine_rsrc_rsp_t* u = nullptr;
  ASSERT_EQ(mc_undefine_resource_bp(c.s(), &u, &implicit[0], nullptr), 0);
  EXPECT_NE(u->mc_error.mc_errnum, 0u);
  mc_free_response(u);
  // The last match set goes: so does the program.
  mc_reg_rsp_t* un = nullptr;
  ASSERT_EQ(mc_unreg_event_bp(c.s(), &un, reg), 0);
  mc_free_response(un);
  EXPECT_TRUE(SysgaugeNode::wait_until([&] { return enumerate(c.s(), "ZEQ.Program", "Origin == 0").empty(); }))
      << n.logs();
}

TEST(ProgramClass, DefinesThatTheClassRefuses) {
  SysgaugeNode n;
  n.start();
  if (IsSkipped() || HasFatalFailure()) return;
  Client c;
  ASSERT_TRUE(c.ok());
  struct Case {
    std::vector<mc_attribute_t> attrs;
    std::uint32_t error;
    const char* message;
  };
  mc_attribute_t origin{};
  origin.mc_at_name = const_cast<char*>("Origin");
  origin.mc_at_dtype = KZ_UINT32;
  origin.mc_at_value.val_uint32 = 0;
  std::vector<Case> cases = {
      {{text("Name", "x")}, 0x18006, "2634-013 Attribute \"ProgramName\" must be specified"},
      {{text("Name", "x"), text("ProgramName", "sleep"), origin}, 0x18000, "2634-002 Attribute \"Origin\""},
      {{text("Name", "x"), text("ProgramName", "sleep"), text("Filter", "owner == 'x'")}, 0, ""},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    mc_define_rsrc_rsp_t* d = nullptr;
    ASSERT_EQ(mc_define_resource_bp(c.s(), &d, "ZEQ.Program", cases[i].attrs.data(),
                                    static_cast<std::uint32_t>(cases[i].attrs.size()), nullptr),
              0);
    std::string msg = d->mc_error.mc_error_msg ? d->mc_error.mc_error_msg : "";
    if (cases[i].error) EXPECT_EQ(d->mc_error.mc_errnum, cases[i].error) << i << ": " << msg << n.logs();
    else EXPECT_NE(d->mc_error.mc_errnum, 0u) << i << ": a filter that does not compile";
    EXPECT_EQ(msg.find(cases[i].message) != std::string::npos, true) << i << ": " << msg;
    mc_free_response(d);
  }
  EXPECT_TRUE(enumerate(c.s(), "ZEQ.Program").empty()) << "nothing was defined";
}

}  // namespace
