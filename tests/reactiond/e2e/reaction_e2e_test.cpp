// The event response manager as an administrator uses it: a condition on a
// dynamic attribute of a class another manager serves (the scripted test
// manager's ZEQ.TestScript), an event response running a fixture script that
// records its environment and arguments, an active association; events and
// re-arm events run the script with the full REACTION_* environment, and the
// audit log holds the records of monitoring, events and commands in time
// order. Actions with return-code checks, kept output, time windows and slow
// commands; the monitoring daemon killed and started again while a condition
// is monitored. Only the super-user defines, changes or runs a response's
// commands, whatever the ACL grants. Definitions and undefinitions are told
// to a client watching the classes. Records under way when the monitoring
// daemon is killed reach the audit log once each.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "reactiond/condition/cond_sessions.h"
#include "tests/proberd/support/manager_node.h"
#include "tests/recordkeeperd/support/values.h"
#include "tests/tavd/support/other_user.h"

namespace {

using namespace rmtesting;
using rktest::Sd;
using namespace std::chrono_literals;

std::string script_class_dir() { return testctl::bin_dir() + "/../tests/tavd/rmtest/rmdefs"; }

std::string make_dir() {
  char t[] = "/tmp/rx_e2e_XXXXXX";
  return ::mkdtemp(t);
}

struct Action {
  std::string name = "act", command;
  std::vector<std::int32_t> week{}, start{}, end{};
  std::uint32_t eventType = 3, check = 0;
  std::int32_t rc = 0;
  std::uint32_t stdoutFlag = 0;
  std::vector<const char*> env{};
};

class ReactionE2e : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::string(make_dir());
    std::ofstream(*dir_ + "/script") << "resource web1\nresource web2\n";
    node_ = new ManagerNode(
        {script_class_dir(), test_rmdefs("reactiond/main"), test_rmdefs("recordkeeperd/main")},
        "ZEQ.REACTION", {"TAV_TEST_RM_DIR=" + *dir_},
        // nobody may act as far as the daemon's ACL goes; the manager still checks.
        "DEFAULT\n  root@LOCALHOST * rwax\n  nobody@LOCALHOST * rwax\n  LOCALHOST * r\n");
    node_->keep_test_classes = true;
    node_->start();
  }
  static void TearDownTestSuite() {
    control("exit 0");
    delete node_;
    node_ = nullptr;
    std::filesystem::remove_all(*dir_);
    delete dir_;
  }
  void SetUp() override {
    if (!node_ || node_->node().pid() <= 0) GTEST_SKIP() << "tavd did not start";
    ASSERT_TRUE(session_.ok());
    out_ = make_dir();
    std::string dump = out_ + "/dump.sh";
    // Writes its arguments and environment, one entry per line in the order
    // it was given (the shell's own `env` would reorder it), to a new file.
    std::ofstream(dump) << "#!/bin/sh\nf=$(mktemp " << out_ << "/run.XXXXXX)\n"
                        << "{ echo \"ARGS=$*\"; tr '\\0' '\\n' < /proc/$$/environ; } > \"$f\"\n"
                        << "mv \"$f\" \"$f.done\"\n";
    ::chmod(dump.c_str(), 0755);
    std::ofstream(out_ + "/fail.sh") << "#!/bin/sh\necho failing >&2\nexit 3\n";
    ::chmod((out_ + "/fail.sh").c_str(), 0755);
    std::ofstream(out_ + "/big.sh") << "#!/bin/sh\nhead -c 5000 /dev/zero | tr '\\0' o\n";
    ::chmod((out_ + "/big.sh").c_str(), 0755);
    std::ofstream(out_ + "/slow.sh") << "#!/bin/sh\ndate +%s.%N > $(mktemp " << out_ << "/slow.XXXXXX)\nsleep 2\n";
    ::chmod((out_ + "/slow.sh").c_str(), 0755);
  }
  void TearDown() override { std::filesystem::remove_all(out_); }

  static std::string control(const std::string& line) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", (*dir_ + "/ctl").c_str());
    std::string reply;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      std::string l = line + "\n";
      (void)!::write(fd, l.data(), l.size());
      char buf[256];
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) reply.assign(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return reply;
  }
  mc_sess_hndl_t s() { return again_ ? again_->s() : session_.s(); }
  // The Status field of a condition's MonitorStatus (-1 when it cannot be read).
  std::int64_t monitorStatus(const kz_resource_handle_t& h) {
    const char* names[] = {"MonitorStatus"};
    mc_query_rsp_t* rsp = nullptr;
    std::int64_t status = -1;
    if (mc_query_d_handle_bp(s(), &rsp, &h, names, 1) == 0 && rsp && rsp->mc_error.mc_errnum == 0 &&
        rsp->mc_attr_count == 1 && rsp->mc_attrs[0].mc_at_dtype == KZ_SD_PTR && rsp->mc_attrs[0].mc_at_value.ptr_sd &&
        rsp->mc_attrs[0].mc_at_value.ptr_sd->count >= 1)
      status = rsp->mc_attrs[0].mc_at_value.ptr_sd->elements[0].value.val_int32;
    mc_free_response(rsp);
    return status;
  }

  // The Actions attribute of `actions` (valid while this lives).
  struct ActionsAttr {
    std::vector<Sd> list;
    Sd holder;
    mc_attribute_t attr{};
    explicit ActionsAttr(const std::vector<Action>& actions) : list(actions.size()) {
      for (std::size_t i = 0; i < actions.size(); ++i) {
        const Action& a = actions[i];
        list[i].text(a.name.c_str()).i32s(a.week).i32s(a.start).i32s(a.end).text(a.command.c_str()).u32(a.eventType)
            .u32(a.check).i32(a.rc).u32(a.stdoutFlag).texts(a.env).i32(0);
      }
      holder.sds(list);
      kz_array_t* arr = holder.sd()->elements[0].value.ptr_array;
      for (std::uint32_t i = 0; i < arr->count; ++i)
        for (int f : {1, 2, 3}) arr->elements[i].ptr_sd->elements[f].type = KZ_UINT32_ARRAY;
      attr.mc_at_name = const_cast<char*>("Actions");
      attr.mc_at_dtype = KZ_SD_PTR_ARRAY;
      attr.mc_at_value.ptr_array = arr;
    }
  };
  Outcome response(const std::string& name, const std::vector<Action>& actions, mc_sess_hndl_t on = 0) {
    ActionsAttr act(actions);
    return define_resource(on ? on : s(), "ZEQ.EventResponse", {text_attr("Name", name.c_str()), act.attr});
  }
  Outcome condition(const std::string& name, const char* expr, const char* rearm, std::uint32_t severity = 1,
                    mc_sess_hndl_t on = 0) {
    return define_resource(on ? on : s(), "ZEQ.Condition",
                           {text_attr("Name", name.c_str()), text_attr("ResourceClass", "ZEQ.TestScript"),
                            text_attr("EventExpression", expr), text_attr("RearmExpression", rearm),
                            u32_attr("Severity", severity)});
  }
  Outcome associate(const Outcome& cond, const Outcome& resp, std::uint32_t active = 1, mc_sess_hndl_t on = 0) {
    mc_attribute_t c{}, r{};
    c.mc_at_name = const_cast<char*>("ConditionHandle");
    c.mc_at_dtype = KZ_RSRC_HANDLE_PTR;
    c.mc_at_value.ptr_rsrc_handle = const_cast<kz_resource_handle_t*>(&cond.handle);
    r.mc_at_name = const_cast<char*>("EventResponseHandle");
    r.mc_at_dtype = KZ_RSRC_HANDLE_PTR;
    r.mc_at_value.ptr_rsrc_handle = const_cast<kz_resource_handle_t*>(&resp.handle);
    return define_resource(on ? on : s(), "ZEQ.Association", {c, r, u32_attr("ActiveFlag", active)});
  }
  // The error text of a change of one attribute ("" when it was made).
  static std::string set_error(mc_sess_hndl_t on, const kz_resource_handle_t& h, const mc_attribute_t& a) {
    mc_set_rsp_t* set = nullptr;
    int rc = mc_set_handle_bp(on, &set, &h, &a, 1);
    std::string out = rc ? "rc " + std::to_string(rc) : "";
    if (rc == 0 && set && set->mc_err_attr_count && set->mc_err_attrs[0].mc_error_msg)
      out = set->mc_err_attrs[0].mc_error_msg;
    mc_free_response(set);
    return out;
  }
  // The error text of an undefine ("" when the resource went).
  static std::string undefine_error(mc_sess_hndl_t on, const kz_resource_handle_t& h) {
    mc_undefine_rsrc_rsp_t* rsp = nullptr;
    int rc = mc_undefine_resource_bp(on, &rsp, &h, nullptr);
    std::string out = rc ? "rc " + std::to_string(rc) : "";
    if (rc == 0 && rsp && rsp->mc_error.mc_errnum) out = rsp->mc_error.mc_error_msg ? rsp->mc_error.mc_error_msg : "?";
    mc_free_response(rsp);
    return out;
  }
  // The files the dump script wrote, oldest first: each its lines.
  std::vector<std::vector<std::string>> runs(std::size_t want, std::chrono::milliseconds limit = 20s) {
    std::vector<std::vector<std::string>> out;
    node_->wait_until([&] {
      out.clear();
      std::vector<std::pair<std::filesystem::file_time_type, std::string>> files;
      for (const auto& e : std::filesystem::directory_iterator(out_))
        if (e.path().extension() == ".done") files.emplace_back(e.last_write_time(), e.path().string());
      std::sort(files.begin(), files.end());
      for (const auto& f : files) {
        std::vector<std::string> lines;
        std::ifstream in(f.second);
        std::string l;
        while (std::getline(in, l)) lines.push_back(l);
        out.push_back(lines);
      }
      return out.size() >= want;
    }, limit);
    return out;
  }
  // The names of the environment entries in the order the command got them.
  static std::vector<std::string> names(const std::vector<std::string>& lines) {
    std::vector<std::string> n;
    for (std::size_t i = 1; i < lines.size(); ++i) n.push_back(lines[i].substr(0, lines[i].find('=')));
    return n;
  }
  // The event's entries in their order, with or without the types of a structured value.
  static std::vector<std::string> reaction_order(bool sdTypes) {
    std::vector<std::string> n = {
        "REACTION_COND_HANDLE", "REACTION_COND_NAME", "REACTION_NODE_NAME", "REACTION_NODE_NAMELIST",
        "REACTION_COND_SEVERITYID", "REACTION_COND_SEVERITY", "REACTION_ER_HANDLE", "REACTION_RSRC_HANDLE",
        "REACTION_RSRC_NAME", "REACTION_RSRC_CLASS_NAME", "REACTION_RSRC_CLASS_PNAME", "REACTION_TIME",
        "REACTION_TYPEID", "REACTION_TYPE", "REACTION_RSRC_TYPE", "REACTION_EXPR", "REACTION_ATTR_NAME",
        "REACTION_ATTR_PNAME", "REACTION_DATA_TYPE", "REACTION_VALUE"};
    if (sdTypes) n.push_back("REACTION_SD_DATA_TYPES");
    n.push_back("REACTION_ER_NAME");
    return n;
  }
  static std::string value(const std::vector<std::string>& lines, const std::string& name) {
    for (const std::string& l : lines)
      if (l.rfind(name + "=", 0) == 0) return l.substr(name.size() + 1);
    return "<absent>";
  }
  // The REACTION records of the audit log: "template/category/seq/message fields...".
  std::vector<std::vector<std::string>> audit(const char* criteria = "") {
    Sd in;
    in.text(criteria).u32(1);
    mc_enumerate_rsp_t* rsp = nullptr;
    std::uint32_t n = 0;
    kz_resource_handle_t h{};
    bool found = false;
    if (mc_enumerate_resources_bp(s(), &rsp, &n, "ZEQ.AuditLog", "Name == \"REACTION\"") == 0 && n &&
        rsp[0].mc_rsrc_handle_count) {
      h = rsp[0].mc_rsrc_handles[0];
      found = true;
    }
    mc_free_response(rsp);
    if (!found) return {};
    return resource_action(s(), h, "GetRecords", in.sd()).values;
  }
  static std::vector<std::uint32_t> templates(const std::vector<std::vector<std::string>>& records) {
    std::vector<std::uint32_t> t;
    for (const auto& r : records) t.push_back(static_cast<std::uint32_t>(std::stoul(r[4])));
    return t;
  }

  static ManagerNode* node_;
  static std::string* dir_;
  Client session_;
  std::unique_ptr<Client> again_;  // the session after a restart of the daemon
  std::string out_;
};
ManagerNode* ReactionE2e::node_ = nullptr;
std::string* ReactionE2e::dir_ = nullptr;

TEST_F(ReactionE2e, AnEventAndItsRearmRunTheResponseWithTheirEnvironment) {
  Action a;
  a.command = out_ + "/dump.sh first second";
  a.env = {"MY_SETTING=hello world", "REACTION_COND_NAME=the action's"};
  Outcome resp = response("dumper", {a});
  ASSERT_TRUE(resp.ok()) << resp.rc << " " << resp.error << " " << resp.error_text << node_->logs();
  Outcome cond = condition("web-hot", "OpState == 5", "OpState != 5");
  ASSERT_TRUE(cond.ok()) << resp.error << " " << cond.error_text;
  Outcome assoc = associate(cond, resp);
  ASSERT_TRUE(assoc.ok()) << assoc.error_text;
  // The monitoring is on: the event, then the re-arm event.
  ASSERT_TRUE(node_->wait_until([&] {
    control("set web1 OpState 5");
    return !runs(1, 300ms).empty();
  })) << node_->logs();
  control("set web1 OpState 1");
  std::vector<std::vector<std::string>> r = runs(2);
  ASSERT_EQ(r.size(), 2u) << node_->logs();
  const std::vector<std::string>& ev = r[0];
  EXPECT_EQ(value(ev, "ARGS"), "first second");
  // The event's entries in their order, then the action's as they stand (an
  // event variable too, after the system's), and nothing else.
  std::vector<std::string> want = reaction_order(false);
  want.push_back("MY_SETTING");
  want.push_back("REACTION_COND_NAME");
  EXPECT_EQ(names(ev), want);
  EXPECT_EQ(ev.back(), "REACTION_COND_NAME=the action's");
  EXPECT_EQ(value(ev, "REACTION_TYPEID"), "0");
  EXPECT_EQ(value(ev, "REACTION_COND_NAME"), "web-hot");
  EXPECT_EQ(value(ev, "REACTION_RSRC_NAME"), "web1");
  EXPECT_EQ(value(ev, "REACTION_RSRC_CLASS_PNAME"), "ZEQ.TestScript");
  EXPECT_EQ(value(ev, "REACTION_COND_SEVERITYID"), "1");
  EXPECT_EQ(value(ev, "REACTION_ATTR_PNAME"), "OpState");
  EXPECT_EQ(value(ev, "REACTION_DATA_TYPE"), "KZ_INT32");
  EXPECT_EQ(value(ev, "REACTION_VALUE"), "5");
  EXPECT_EQ(value(ev, "REACTION_EXPR"), "OpState == 5");
  EXPECT_EQ(value(ev, "REACTION_ER_NAME"), "dumper");
  EXPECT_EQ(value(ev, "MY_SETTING"), "hello world");
  EXPECT_EQ(value(ev, "LD_PRELOAD"), "<absent>");
  EXPECT_EQ(value(r[1], "REACTION_TYPEID"), "1");
  EXPECT_EQ(value(r[1], "REACTION_VALUE"), "1");
  EXPECT_EQ(value(r[1], "REACTION_EXPR"), "OpState != 5");
  // The audit log: monitoring started, each event with its command's two records.
  std::vector<std::vector<std::string>> log;
  node_->wait_until([&] {
    log = audit();
    return templates(log).size() >= 7;
  });
  std::vector<std::uint32_t> t = templates(log);
  ASSERT_GE(t.size(), 7u);
  EXPECT_EQ(t[0], 1u);
  std::string list;
  for (std::uint32_t x : t) list += std::to_string(x) + " ";
  // The event records name the node the event came from (38).
  EXPECT_NE(std::find(t.begin(), t.end(), 38u), t.end()) << list;
  EXPECT_NE(std::find(t.begin(), t.end(), 39u), t.end());
  EXPECT_NE(std::find(t.begin(), t.end(), 40u), t.end());
  for (std::size_t i = 1; i < log.size(); ++i) EXPECT_LE(std::stoll(log[i - 1][0]), std::stoll(log[i][0]));
  std::vector<long long> seqs;
  for (const auto& rec : log) seqs.push_back(std::stoll(rec[2]));
  std::vector<long long> sorted = seqs;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
}

// Fires condition `cond` once on web2 (OpState 7), then re-arms it.
#define FIRE_ON_WEB2()                      \
  do {                                      \
    control("set web2 OpState 7");          \
    std::this_thread::sleep_for(300ms);     \
    control("set web2 OpState 0");          \
  } while (0)

TEST_F(ReactionE2e, ActionsCheckReturnCodesKeepOutputAndKeepToTheirWindows) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  int t = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  // A window that ends an hour before now (or, just after midnight, starts an hour after it).
  std::int32_t ws = t >= 7200 ? 0 : t + 3600, we = t >= 7200 ? t - 3600 : t + 7200;
  Action fail;
  fail.name = "fail";
  fail.command = out_ + "/fail.sh";
  fail.eventType = 1;
  fail.check = 1;
  fail.rc = 0;
  Action big;
  big.name = "big";
  big.command = out_ + "/big.sh";
  big.eventType = 1;
  big.stdoutFlag = 1;
  Action never;
  never.name = "never";
  never.command = out_ + "/dump.sh never";
  never.eventType = 1;
  never.week = {127};
  never.start = {ws};
  never.end = {we};
  Outcome resp = response("checks", {fail, big, never});
  ASSERT_TRUE(resp.ok()) << resp.error_text;
  Outcome cond = condition("web2-seven", "OpState == 7", "OpState != 7");
  ASSERT_TRUE(cond.ok()) << cond.error_text;
  ASSERT_TRUE(associate(cond, resp).ok());
  std::this_thread::sleep_for(500ms);
  FIRE_ON_WEB2();
  std::vector<std::vector<std::string>> log;
  auto has = [&](std::uint32_t tid) {
    for (const auto& r : log)
      if (r[4] == std::to_string(tid) && r.size() > 7 && r[7] == "web2-seven") return &r;
    return static_cast<const std::vector<std::string>*>(nullptr);
  };
  ASSERT_TRUE(node_->wait_until([&] {
    log = audit("ConditionName == 'web2-seven'");
    return has(50) && has(43);
  })) << templates(log).size();
  // The failing command: its return code against the expected one, an error.
  const std::vector<std::string>& f = *has(50);
  EXPECT_EQ(f[3], "1");
  EXPECT_EQ(f[11], "3");
  EXPECT_EQ(f[12], "0");
  EXPECT_EQ(f[13], "failing\n");
  // 5000 bytes of output: the first 2048 are kept.
  EXPECT_EQ(has(43)->back(), std::string(2048, 'o'));
  // The action outside its window ran no command; the event is recorded all the same.
  EXPECT_TRUE(runs(1, 1s).empty());
  EXPECT_NE(has(38), nullptr);
}

TEST_F(ReactionE2e, FourCommandsRunAtOnceAndTheFifthWhenOneEnds) {
  std::vector<Action> slow(5);
  for (int i = 0; i < 5; ++i) {
    slow[i].name = "slow" + std::to_string(i);
    slow[i].command = out_ + "/slow.sh";
    slow[i].eventType = 1;
  }
  Outcome resp = response("slow", slow);
  ASSERT_TRUE(resp.ok());
  Outcome cond = condition("web2-slow", "OpState == 9", "OpState != 9");
  ASSERT_TRUE(cond.ok());
  ASSERT_TRUE(associate(cond, resp).ok());
  std::this_thread::sleep_for(500ms);
  control("set web2 OpState 9");
  std::vector<double> starts;
  ASSERT_TRUE(node_->wait_until([&] {
    starts.clear();
    for (const auto& e : std::filesystem::directory_iterator(out_))
      if (e.path().filename().string().rfind("slow.", 0) == 0) {
        std::ifstream in(e.path());
        double x = 0;
        if (in >> x) starts.push_back(x);
      }
    return starts.size() == 5;
  }, 30s)) << starts.size();
  control("set web2 OpState 0");
  std::sort(starts.begin(), starts.end());
  EXPECT_LT(starts[3] - starts[0], 1.0);
  EXPECT_GT(starts[4] - starts[0], 1.5);
}

TEST_F(ReactionE2e, CommandsAndTheirEnvironmentAreChecked) {
  EXPECT_NE(response("   ", {}).error_text.find("2636-068"), std::string::npos);
  EXPECT_NE(response("quo\"te", {}).error_text.find("2636-069"), std::string::npos);
  Action good;
  good.command = out_ + "/dump.sh by-hand";
  Outcome ok = response("by-hand", {good});
  ASSERT_TRUE(ok.ok()) << ok.error_text;
  EXPECT_NE(response("by-hand", {}).error_text.find("2636-017"), std::string::npos);
  // A condition whose expression the monitoring daemon refuses is not defined.
  EXPECT_NE(condition("broken", "OpState ==", "").error_text.find("2636-063"), std::string::npos);
  // runEventResponse: the given environment, then the action's.
  Sd in;
  in.text("by-hand").text("manual").i32(0).i32s({1700000000, 5}).texts({"REACTION_COND_NAME=manual", "X=1"});
  ActionAnswer run = class_action(s(), "ZEQ.EventResponse", "runEventResponse", in.sd());
  ASSERT_EQ(run.error, 0u) << run.error_text;
  std::vector<std::vector<std::string>> done = runs(1);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(value(done[0], "REACTION_COND_NAME"), "manual");
  EXPECT_EQ(value(done[0], "X"), "1");
  EXPECT_EQ(value(done[0], "REACTION_ER_NAME"), "<absent>");
  Sd few;
  few.text("by-hand").text("x").i32(0).i32s({});
  EXPECT_NE(class_action(s(), "ZEQ.EventResponse", "runEventResponse", few.sd()).error_text.find("2636-065"),
            std::string::npos);
}

TEST_F(ReactionE2e, OnlyTheSuperUserDefinesChangesOrRunsCommands) {
  Action root;
  root.command = out_ + "/dump.sh by-root";
  Outcome guarded = response("guarded", {root});
  ASSERT_TRUE(guarded.ok()) << guarded.error_text;
  kz_resource_handle_t h = guarded.handle;
  std::string evil = out_ + "/dump.sh by-nobody";
  std::string seen = tavdtest::as_user(tavdtest::kNobodyUid, tavdtest::kNogroupGid, [&] {
    Client own;
    if (!own.ok()) return std::string("no session");
    Action mine;
    mine.command = evil;
    std::string out = "define " + response("sneaky", {mine}, own.s()).error_text;
    ActionsAttr act({mine});
    mc_set_rsp_t* set = nullptr;
    int rc = mc_set_handle_bp(own.s(), &set, &h, &act.attr, 1);
    out += "\nset " + std::to_string(rc);
    if (rc == 0 && set && set->mc_err_attr_count == 1 && set->mc_err_attrs[0].mc_error_msg)
      out += std::string(" ") + set->mc_err_attrs[0].mc_error_msg;
    mc_free_response(set);
    Sd in;
    in.text("guarded").text("manual").i32(0).i32s({1700000000, 5}).texts({});
    out += "\nrun " + class_action(own.s(), "ZEQ.EventResponse", "runEventResponse", in.sd()).error_text;
    return out;
  });
  EXPECT_NE(seen.find("define 2636-077 Only the super-user may define or change commands"), std::string::npos) << seen;
  EXPECT_NE(seen.find("set 0 2636-078"), std::string::npos) << seen;
  EXPECT_NE(seen.find("run 2636-077"), std::string::npos) << seen;
  EXPECT_TRUE(runs(1, 2s).empty()) << "nothing ran for nobody";
  // The response is as root left it, and root may run it.
  Sd in;
  in.text("guarded").text("manual").i32(0).i32s({1700000000, 5}).texts({});
  ActionAnswer run = class_action(s(), "ZEQ.EventResponse", "runEventResponse", in.sd());
  ASSERT_EQ(run.error, 0u) << run.error_text;
  std::vector<std::vector<std::string>> done = runs(1);
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(value(done[0], "ARGS"), "by-root");
}

// Root's responses run as root: a user the ACL lets write can make conditions of
// their own, but never tie them to root's response, start, stop, change or
// remove root's associations, conditions or responses; and root cannot tie a
// response to another user's condition either.
TEST_F(ReactionE2e, WhatAnotherUserMakesNeverSetsOffRootsResponses) {
  Action root;
  root.command = out_ + "/dump.sh by-owner";
  Outcome resp = response("owned", {root});
  ASSERT_TRUE(resp.ok()) << resp.error_text;
  Outcome cond = condition("roots", "OpState == 5", "");
  ASSERT_TRUE(cond.ok()) << cond.error_text;
  Outcome assoc = associate(cond, resp, 0);
  ASSERT_TRUE(assoc.ok()) << assoc.error_text;
  Outcome r = resp, c = cond, a = assoc;
  std::string seen = tavdtest::as_user(tavdtest::kNobodyUid, tavdtest::kNogroupGid, [&] {
    Client own;
    if (!own.ok()) return std::string("no session");
    std::string out;
    Outcome mine = condition("nobodys", "OpState >= 0", "", 1, own.s());
    out += "own condition " + mine.error_text + "\n";
    out += "tie own " + associate(mine, r, 1, own.s()).error_text + "\n";
    out += "tie root's " + associate(c, r, 1, own.s()).error_text + "\n";
    out += "start " + set_error(own.s(), a.handle, u32_attr("ActiveFlag", 1)) + "\n";
    out += "rename " + set_error(own.s(), r.handle, text_attr("Name", "renamed")) + "\n";
    out += "change root's condition " + set_error(own.s(), c.handle, text_attr("EventExpression", "OpState >= 0")) + "\n";
    out += "change own condition " + set_error(own.s(), mine.handle, u32_attr("Severity", 2)) + "\n";
    // setActiveFlags {association}, {1}.
    kz_resource_handle_t target = a.handle;
    std::vector<unsigned char> hb(KZ_ARRAY_SIZE(1)), fb(KZ_ARRAY_SIZE(1)), sb(KZ_SD_SIZE(2));
    auto* hs = reinterpret_cast<kz_array_t*>(hb.data());
    auto* fs = reinterpret_cast<kz_array_t*>(fb.data());
    auto* in = reinterpret_cast<kz_structured_data_t*>(sb.data());
    hs->count = fs->count = 1;
    hs->elements[0].ptr_rsrc_handle = &target;
    fs->elements[0].val_int32 = 1;
    in->count = 2;
    in->elements[0].type = KZ_RSRC_HANDLE_PTR_ARRAY;
    in->elements[0].value.ptr_array = hs;
    in->elements[1].type = KZ_INT32_ARRAY;
    in->elements[1].value.ptr_array = fs;
    ActionAnswer act = class_action(own.s(), "ZEQ.Association", "setActiveFlags", in);
    out += "setActiveFlags " + (act.values.empty() ? "none " + act.error_text : act.values[0].at(0)) + "\n";
    for (const auto& [what, h] : std::vector<std::pair<const char*, kz_resource_handle_t>>{
             {"association", a.handle}, {"condition", c.handle}, {"response", r.handle}})
      out += std::string("remove ") + what + " " + undefine_error(own.s(), h) + "\n";
    return out;
  });
  struct Want {
    const char* line;
  } wants[] = {{"own condition \n"},
               {"tie own 2636-078"},
               {"tie root's 2636-078"},
               {"start 2636-078"},
               {"rename 2636-078"},
               {"change root's condition 2636-078"},
               {"change own condition \n"},
               {"setActiveFlags 3\n"},
               {"remove association 2636-078"},
               {"remove condition 2636-078"},
               {"remove response 2636-078"}};
  for (const Want& w : wants) EXPECT_NE(seen.find(w.line), std::string::npos) << w.line << " in\n" << seen;
  // Root may not tie its response to nobody's condition either.
  std::vector<kz_resource_handle_t> theirs = enumerate(s(), "ZEQ.Condition", "Name == \"nobodys\"");
  ASSERT_EQ(theirs.size(), 1u) << seen;
  Outcome foreign;
  foreign.handle = theirs[0];
  EXPECT_NE(associate(foreign, resp, 1).error_text.find("2636-079"), std::string::npos);
  // Everything is as root left it, and nothing ran.
  std::vector<Value> v = query(s(), assoc.handle, {"ActiveFlag"}, false);
  EXPECT_EQ(v[0].v.val_uint32, 0u);
  EXPECT_EQ(query(s(), resp.handle, {"Name"}, false)[0].text, "owned");
  EXPECT_EQ(query(s(), cond.handle, {"EventExpression"}, false)[0].text, "OpState == 5");
  EXPECT_TRUE(runs(1, 2s).empty()) << "nothing ran for nobody";
  // Root still changes and removes its own.
  EXPECT_EQ(set_error(s(), assoc.handle, u32_attr("ActiveFlag", 1)), "");
  for (const kz_resource_handle_t& h : {assoc.handle, cond.handle, resp.handle, theirs[0]})
    EXPECT_EQ(undefine_error(s(), h), "");
}

// A condition of the peer domain's scope on a node that is in no domain: its
// association cannot have it registered, and the audit log says so with the
// reason (template 2) rather than staying silent; MonitorStatus shows the
// association's monitoring wanted and not made.
TEST_F(ReactionE2e, AConditionWhoseScopeHasNoSessionIsAuditedAsNotRegistered) {
  Action a;
  a.command = out_ + "/dump.sh never";
  Outcome resp = response("domain-wide", {a});
  ASSERT_TRUE(resp.ok()) << resp.error_text;
  mc_attribute_t scope{};
  scope.mc_at_name = const_cast<char*>("ManagementScope");
  scope.mc_at_dtype = KZ_INT32;
  scope.mc_at_value.val_int32 = 2;
  Outcome cond = define_resource(s(), "ZEQ.Condition",
                                 {text_attr("Name", "domain-hot"), text_attr("ResourceClass", "ZEQ.TestScript"),
                                  text_attr("EventExpression", "OpState == 17"), scope});
  ASSERT_TRUE(cond.ok()) << cond.error_text;
  ASSERT_TRUE(associate(cond, resp).ok());
  std::vector<std::vector<std::string>> log;
  ASSERT_TRUE(node_->wait_until([&] {
    log = audit("ConditionName == 'domain-hot'");
    return !log.empty();
  })) << node_->logs();
  std::vector<std::uint32_t> t = templates(log);
  EXPECT_EQ(t.front(), 2u) << "registration failed";
  EXPECT_EQ(log.front()[3], "1") << "an error's category";
  EXPECT_EQ(std::find(t.begin(), t.end(), 1u), t.end()) << "never reported as monitored";
  EXPECT_TRUE(node_->wait_until([&] { return monitorStatus(cond.handle) == 8; })) << monitorStatus(cond.handle);
}

// The three classes' events, as a client watching them meets them: each
// definition is told as ResourceDefined, each undefinition (an association
// going with its response included) as ResourceUndefined, without a value of
// their own.
struct ClassEvent {
  std::string name;
  std::uint32_t count = 0;
};
ClassEvent take_class_event(const mc_event_2_t& e) {
  ClassEvent o;
  o.count = e.mc_attr_count;
  if (e.mc_attr_count && e.mc_attrs[0].mc_at_name) o.name = e.mc_attrs[0].mc_at_name;
  return o;
}
using ClassEvents = tavdtest::EventLog<ClassEvent, take_class_event, 20>;

TEST_F(ReactionE2e, DefinitionsAndUndefinitionsAreTheClassesEvents) {
  Client watcher;
  ASSERT_TRUE(watcher.ok());
  watcher.dispatch();
  std::map<std::string, ClassEvents> ev;
  for (const char* cls : {"ZEQ.Condition", "ZEQ.EventResponse", "ZEQ.Association"})
    for (const char* expr : {"ResourceDefined", "ResourceUndefined"}) {
      mc_reg_rsp_t* r = nullptr;
      ASSERT_EQ(mc_reg_class_event_bp(watcher.s(), &r, 0, cls, nullptr, 0, expr, nullptr, ClassEvents::cb, &ev[cls]),
                0);
      EXPECT_EQ(r->mc_error.mc_errnum, 0u) << cls << " " << expr << ": "
                                           << (r->mc_error.mc_error_msg ? r->mc_error.mc_error_msg : "");
      mc_free_response(r);
    }
  Action a;
  a.command = out_ + "/dump.sh told";
  Outcome resp = response("class-events", {a});
  Outcome cond = condition("class-events", "OpState == 21", "OpState != 21");
  ASSERT_TRUE(resp.ok() && cond.ok()) << resp.error_text << cond.error_text;
  Outcome assoc = associate(cond, resp, 0);
  ASSERT_TRUE(assoc.ok()) << assoc.error_text;
  for (const char* cls : {"ZEQ.Condition", "ZEQ.EventResponse", "ZEQ.Association"})
    ASSERT_TRUE(ev[cls].wait_for(1)) << cls << node_->logs();
  // Undefining the response takes its association with it.
  EXPECT_EQ(undefine_error(s(), resp.handle), "");
  EXPECT_EQ(undefine_error(s(), cond.handle), "");
  for (const char* cls : {"ZEQ.Condition", "ZEQ.EventResponse", "ZEQ.Association"}) {
    ASSERT_TRUE(ev[cls].wait_for(2)) << cls << node_->logs();
    std::vector<ClassEvent> got = ev[cls].all();
    EXPECT_EQ(got[0].name, "ResourceDefined") << cls;
    EXPECT_EQ(got[1].name, "ResourceUndefined") << cls;
    EXPECT_EQ(got.size(), 2u) << cls;
  }
}

// A handle a class does not hold, asked about by a client, is answered with the
// class's own message, not the framework's.
TEST_F(ReactionE2e, AHandleNoResourceHasIsAnsweredWithTheClassesOwnMessage) {
  Action a;
  a.command = out_ + "/dump.sh unknown";
  Outcome resp = response("unknown-handle", {a});
  Outcome cond = condition("unknown-handle", "OpState == 22", "OpState != 22");
  ASSERT_TRUE(resp.ok() && cond.ok()) << resp.error_text << cond.error_text;
  Outcome assoc = associate(cond, resp, 0);
  ASSERT_TRUE(assoc.ok()) << assoc.error_text;
  for (const Outcome* o : {&resp, &cond, &assoc}) {
    kz_resource_handle_t list[2] = {o->handle, o->handle};
    list[1].id4 ^= 0x5a5a5a5a;
    mc_rsrc_hndl_rsp_t* v = nullptr;
    std::uint32_t n = 0;
    ASSERT_EQ(mc_validate_rsrc_hndl_bp(s(), &v, &n, list, 2), 0);
    ASSERT_EQ(n, 2u) << node_->logs();
    for (std::uint32_t i = 0; i < n; ++i) {
      std::string msg = v[i].mc_error.mc_error_msg ? v[i].mc_error.mc_error_msg : "";
      if (v[i].mc_rsrc_hndl.id4 == o->handle.id4) {
        EXPECT_EQ(v[i].mc_error.mc_errnum, 0u) << msg;
      } else {
        EXPECT_EQ(v[i].mc_error.mc_errnum, 0x10008u) << msg;
        EXPECT_EQ(msg.rfind("2636-003 The ResourceHandle specified as an attribute does not exist.", 0), 0u) << msg;
      }
    }
    mc_free_response(v);
  }
  EXPECT_EQ(undefine_error(s(), resp.handle), "");
  EXPECT_EQ(undefine_error(s(), cond.handle), "");
}

TEST_F(ReactionE2e, MonitoringResumesAfterTheMonitoringDaemonIsKilledAndStartedAgain) {
  Action a;
  a.command = out_ + "/dump.sh resumed";
  a.eventType = 1;
  Outcome resp = response("after-restart", {a});
  Outcome cond = condition("web1-restart", "OpState == 13", "OpState != 13");
  ASSERT_TRUE(resp.ok() && cond.ok()) << resp.error_text << cond.error_text;
  ASSERT_TRUE(associate(cond, resp).ok());
  ASSERT_TRUE(node_->wait_until([&] { return monitorStatus(cond.handle) == 1; })) << monitorStatus(cond.handle);
  int before = node_->manager_pid("ZEQ.REACTION");
  ASSERT_GT(before, 0);
  int tavd = node_->node().pid();
  ASSERT_EQ(::kill(tavd, SIGKILL), 0);
  ASSERT_TRUE(node_->wait_until([&] { return ::kill(tavd, 0) != 0; }));
  node_->node().start_again();
  again_ = std::make_unique<Client>();
  ASSERT_TRUE(node_->wait_until([&] {
    if (!again_->ok()) again_ = std::make_unique<Client>();
    return again_->ok();
  })) << node_->logs();
  // The condition is monitored again, and says so in the audit log.
  EXPECT_TRUE(node_->wait_until([&] { return monitorStatus(cond.handle) == 1; }, 30s))
      << monitorStatus(cond.handle) << node_->logs();
  std::vector<std::vector<std::string>> log;
  node_->wait_until([&] {
    log = audit("ConditionName == 'web1-restart'");
    return !log.empty() && log.back()[4] != "1";
  });
  // Started (1); then, when the session could be opened again at once, the
  // loss (36); and monitoring resumed (20). Nothing failed.
  std::vector<std::uint32_t> t = templates(log);
  std::string list;
  for (std::uint32_t x : t) list += std::to_string(x) + " ";
  ASSERT_GE(t.size(), 2u) << list;
  EXPECT_EQ(t.front(), 1u) << list;
  EXPECT_EQ(t.back(), 20u) << list;
  for (std::size_t i = 1; i + 1 < t.size(); ++i) EXPECT_EQ(t[i], 36u) << list;
  // The manager itself lived on: only its sessions with the daemon were new.
  EXPECT_EQ(node_->manager_pid("ZEQ.REACTION"), before);
  // Events resume.
  ASSERT_TRUE(node_->wait_until([&] {
    control("set web1 OpState 13");
    return !runs(1, 300ms).empty();
  }, 30s)) << node_->logs();
  EXPECT_EQ(value(runs(1)[0], "REACTION_COND_NAME"), "web1-restart");
  control("set web1 OpState 0");
}

// Four writers toggle their associations, each toggle writing "started" (1)
// or "stopped" (3) for its condition, faster than the audit writer sends;
// the monitoring daemon is killed right after, three times over. No record a
// toggle wrote is in the log twice: one whose answer went with the daemon may
// be stored already, and the log stores every record it is given. And no
// record still waiting to be sent is lost with the session.
TEST_F(ReactionE2e, RecordsUnderWayWhenTheMonitoringDaemonIsKilledAreNeverStoredTwice) {
  constexpr int kWriters = 4, kToggles = 8, kRounds = 3;
  Action a;
  a.command = "/bin/true";
  Outcome resp = response("under-way", {a});
  ASSERT_TRUE(resp.ok()) << resp.error_text;
  std::vector<Outcome> conds, assocs;
  for (int w = 0; w < kWriters; ++w) {
    std::string name = "under-way-" + std::to_string(w);
    conds.push_back(condition(name, "OpState == 29", "OpState != 29"));
    ASSERT_TRUE(conds.back().ok()) << conds.back().error_text;
    assocs.push_back(associate(conds.back(), resp, 0));
    ASSERT_TRUE(assocs.back().ok()) << assocs.back().error_text;
  }
  for (int round = 0; round < kRounds; ++round) {
    // The manager answers through the daemon again (after a restart).
    ASSERT_TRUE(node_->wait_until([&] { return monitorStatus(conds[0].handle) >= 0; }, 30s)) << node_->logs();
    std::vector<std::thread> writers;
    std::vector<std::string> failed(kWriters);
    for (int w = 0; w < kWriters; ++w)
      writers.emplace_back([&, w] {
        Client mine;
        if (!mine.ok()) {
          failed[w] = "no session";
          return;
        }
        for (int i = 0; i < kToggles && failed[w].empty(); ++i)
          for (std::uint32_t flag : {1u, 0u}) {
            std::string e = set_error(mine.s(), assocs[w].handle, u32_attr("ActiveFlag", flag));
            if (!e.empty()) failed[w] = e;
          }
      });
    for (auto& t : writers) t.join();
    // At once: what the last toggles wrote is still on its way to the audit log.
    int tavd = node_->node().pid();
    ASSERT_EQ(::kill(tavd, SIGKILL), 0);
    for (int w = 0; w < kWriters; ++w) ASSERT_EQ(failed[w], "") << "writer " << w << " round " << round;
    ASSERT_TRUE(node_->wait_until([&] { return ::kill(tavd, 0) != 0; }));
    node_->node().start_again();
    again_ = std::make_unique<Client>();
    ASSERT_TRUE(node_->wait_until([&] {
      if (!again_->ok()) again_ = std::make_unique<Client>();
      return again_->ok();
    })) << node_->logs();
  }
  // Every condition: at most one "started" and one "stopped" per toggle, no
  // record twice. The log is read once it stops growing.
  const std::size_t want = 2u * kToggles * kRounds;
  std::size_t stored = 0;
  for (int w = 0; w < kWriters; ++w) {
    std::string name = "under-way-" + std::to_string(w);
    std::string criteria = "ConditionName == '" + name + "' && (TemplateId == 1 || TemplateId == 3)";
    std::vector<std::vector<std::string>> log = audit(criteria.c_str());
    std::size_t seen = log.size();
    node_->wait_until([&] {
      if (log.size() >= want) return true;
      std::this_thread::sleep_for(2s);
      log = audit(criteria.c_str());
      bool still = log.size() == seen;
      seen = log.size();
      return still;
    }, 60s);
    EXPECT_GT(log.size(), 0u) << name;
    std::map<std::uint32_t, int> per;
    std::map<std::string, int> times;
    for (const auto& r : log) {
      ++per[static_cast<std::uint32_t>(std::stoul(r[4]))];
      ++times[r[0] + "/" + r[4]];
    }
    EXPECT_LE(per[1], kToggles * kRounds) << name << ": \"started\" records";
    EXPECT_LE(per[3], kToggles * kRounds) << name << ": \"stopped\" records";
    for (const auto& [key, n] : times) EXPECT_EQ(n, 1) << name << ": the record of " << key << " stored twice";
    stored += static_cast<std::size_t>(per[1] + per[3]);
  }
  // And none lost but those under way at each kill (the writer sends one at a
  // time: one record, and one whose call broke with the session): the records
  // still queued when the session went are sent on the next one.
  EXPECT_GE(stored + 2u * kRounds, kWriters * want) << "records stored of " << kWriters * want;
}

// Shutdown with an event callback under way: the sessions' owner frees the
// conditions a callback uses right after, so the sessions go only once every
// dispatch thread has returned, however long its callback takes.
TEST_F(ReactionE2e, TheSessionsGoOnlyAfterEveryDispatchThreadHasReturned) {
  auto returned = std::make_shared<std::atomic<bool>>(false);
  {
    reaction::CondSessions sessions;
    ASSERT_EQ(sessions.startSession(1), 1);
    sessions.startDispatch(1, [returned](int, mc_sess_hndl_t h) {
      mc_dispatch(h, MC_DISPATCH_OPTS_ASSIGN);  // returns when the session ends
      std::this_thread::sleep_for(7s);          // a callback still running then
      returned->store(true);
    });
  }
  EXPECT_TRUE(returned->load());
}

// A client that starts monitoring the events of a condition already monitored
// for an active association shows in its MonitorStatus (1 | 2), and goes
// from it when it stops.
TEST_F(ReactionE2e, AClientMonitoringAConditionAlreadyRegisteredShowsInItsStatus) {
  Action a;
  a.command = out_ + "/dump.sh watched";
  Outcome resp = response("watched-resp", {a});
  Outcome cond = condition("web2-watched", "OpState == 13", "OpState != 13");
  ASSERT_TRUE(resp.ok() && cond.ok()) << resp.error_text << cond.error_text;
  ASSERT_TRUE(associate(cond, resp).ok());
  ASSERT_TRUE(node_->wait_until([&] { return monitorStatus(cond.handle) == 1; })) << monitorStatus(cond.handle);
  Client watcher;
  ASSERT_TRUE(watcher.ok());
  watcher.dispatch();
  mc_reg_rsp_t* r = nullptr;
  ASSERT_EQ(mc_reg_event_handle_bp(
                watcher.s(), &r, 0, &cond.handle, nullptr, 0, "EventOccurred.Occurred != EventOccurred.Occurred@P",
                nullptr, [](mc_sess_hndl_t, mc_event_2_t* e, void*) { mc_free_response(e); }, nullptr),
            0);
  std::uint32_t regError = r ? r->mc_error.mc_errnum : 1;
  std::uint32_t regId = r ? r->mc_registration_id : 0;
  mc_free_response(r);
  ASSERT_EQ(regError, 0u);
  EXPECT_TRUE(node_->wait_until([&] { return monitorStatus(cond.handle) == 3; })) << monitorStatus(cond.handle);
  mc_reg_rsp_t* u = nullptr;
  EXPECT_EQ(mc_unreg_event_bp(watcher.s(), &u, regId), 0);
  mc_free_response(u);
  EXPECT_TRUE(node_->wait_until([&] { return monitorStatus(cond.handle) == 1; })) << monitorStatus(cond.handle);
}

// The test-only bound of the command queue: a value that does not parse ends
// the start with status 1 and a line naming it.
TEST(ReactionSettings, ABadQueueBoundEndsTheStart) {
  for (const char* v : {"abc", "0", "-1", "", "2000000"}) {
    std::string cmd = "KZ_REACTION_QUEUE_MAX='" + std::string(v) + "' " + testctl::bin_dir() + "/reactiond 2>&1";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    int st = ::pclose(p);
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << v << ": " << st;
    EXPECT_NE(out.find("KZ_REACTION_QUEUE_MAX"), std::string::npos) << v << ": " << out;
  }
}

}  // namespace
