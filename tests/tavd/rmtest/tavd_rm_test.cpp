// The monitoring daemon with a resource manager on its node: the scripted test
// manager started on demand, commands of several clients through it and back,
// its faults, and event registrations on values it pushes and keeps in shared
// memory.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <future>
#include <map>

#include "proto/rm_stream/frame.h"
#include "proto/rm_stream/notifications.h"
#include "tests/tavd/rmtest/rm_node.h"
#include "tests/tavd/support/trace_data_records.h"

namespace {

using namespace rmtest;
using namespace std::chrono_literals;

// Both helpers only borrow the pointers they are given: the casts drop const to fit the C
// structure and nothing is copied, so the strings must outlive the attribute. The empty braces
// zero the fields that are not set here.
mc_attribute_t int_attr(const char* name, std::int32_t v) {
  mc_attribute_t a{};
  a.mc_at_name = const_cast<char*>(name);
  a.mc_at_dtype = KZ_INT32;
  a.mc_at_value.val_int32 = v;
  return a;
}
// The text is borrowed like the name. A caller that passes c_str() of a std::string has to keep
// that string alive and unchanged until the command has returned.
mc_attribute_t text_attr(const char* name, const char* v) {
  mc_attribute_t a{};
  a.mc_at_name = const_cast<char*>(name);
  a.mc_at_dtype = KZ_CHAR_PTR;
  a.mc_at_value.ptr_char = const_cast<char*>(v);
  return a;
}

// The persistent attribute of one resource, as an int (INT32_MIN when it fails).
std::int32_t port_of(mc_sess_hndl_t s, const kz_resource_handle_t& h, std::uint32_t* error = nullptr) {
  const char* names[] = {"Port"};
  mc_query_rsp_t* r = nullptr;
  // When the call itself fails, *error is left untouched, so a caller that started it at 0 still
  // sees 0. Only a response that arrived can set it.
  if (mc_query_p_handle_bp(s, &r, &h, names, 1) != 0) return INT32_MIN;
  if (error) *error = r->mc_error.mc_errnum;
  // The count is tested before the array is indexed, because a refused query may bring no
  // attribute. The value is copied out here since the next statement releases the response that
  // holds it.
  std::int32_t v = r->mc_attr_count == 1 ? r->mc_attrs[0].mc_at_value.val_int32 : INT32_MIN;
  mc_free_response(r);
  return v;
}

// Invokes the action and returns the code of its last response, or 0xFFFFFFFF when the call fails
// or brings no response at all. That marker keeps "no answer" distinct from 0, which means
// success. The message is copied into *msg, if wanted, before the response is freed.
std::uint32_t action_error(mc_sess_hndl_t s, const kz_resource_handle_t& h, const char* name, std::string* msg = nullptr) {
  mc_action_rsp_t* r = nullptr;
  std::uint32_t n = 0;
  if (mc_invoke_action_bp(s, &r, &n, &h, name, nullptr) != 0 || n == 0) return 0xFFFFFFFF;
  std::uint32_t e = r[n - 1].mc_error.mc_errnum;
  if (msg && r[n - 1].mc_error.mc_error_msg) *msg = r[n - 1].mc_error.mc_error_msg;
  mc_free_response(r);
  return e;
}

TEST(TavdManagers, StartedOnceForConcurrentFirstCommandsLoggedReapedAndStartedAgain) {
  RmNode rm("print hello from the scripted manager\nresource r1\nresource r2\n");
  rm.start();
  if (IsSkipped() || HasFatalFailure()) return;
  // Four clients send their first command at once: one manager starts.
  std::vector<std::future<std::size_t>> f;
  // std::launch::async forces a thread per client. With the default policy a call could be put off
  // until get(), and the first commands would then run one after the other.
  for (int i = 0; i < 4; ++i)
    f.push_back(std::async(std::launch::async, [] {
      Client c;
      return c.ok() ? enumerate(c.s()).size() : 0;
    }));
  // get() waits for each client, so the starts are counted below only after all four enumerations
  // have ended. A client that could not connect yields 0 and fails here too.
  for (auto& x : f) EXPECT_EQ(x.get(), 2u) << rm.logs();
  EXPECT_EQ(rm.count_in_log("start "), 1) << rm.logs();
  EXPECT_TRUE(rm.node().wait_for_log("hello from the scripted manager")) << "its output is logged\n" << rm.logs();
  // It ends: the daemon reaps it, and the next command starts it again.
  EXPECT_EQ(rm.control("exit 7"), "");
  // Either trace of the reaping is enough, the message in the log or the exit status 7 in the
  // error log. Waiting for it keeps the next command from being sent while the old manager is
  // still on its way out.
  EXPECT_TRUE(rm.node().wait_for_log("2610-111", 5s) || rm.wait_until([&] {
    return rm.node().errlog_text().find("Exit status of start command: 7") != std::string::npos;
  })) << rm.logs();
  Client c;
  ASSERT_TRUE(c.ok());
  EXPECT_EQ(enumerate(c.s()).size(), 2u) << rm.logs();
  // The count covers both runs: one start for the four clients and one for this command.
  EXPECT_EQ(rm.count_in_log("start "), 2) << rm.logs();
}

// Each case gets a node of its own, with a script that makes the manager end at another moment.
// The error code tells how far the command had got: 0x4000A for not started, 0x4000B for a part
// answered, 0x4000C for sent but not answered.
TEST(TavdManagers, CommandsInFlightWhenTheManagerEndsAreAnswered) {
  struct Case {
    const char* script;
    std::uint32_t error;
    const char* text;
  };
  const Case cases[] = {
      // Never started: nothing was sent.
      {"exit-at-start 3\n", 0x4000A, "2610-415 Cannot execute the command. The resource manager ScriptRM is not available."},
      // A part of the answer came, then the manager ended.
      {"resource r1\npartial 4011\n", 0x4000B, "2610-416 Cannot complete the command. The resource manager ScriptRM has terminated."},
      // Sent, and the manager ended without answering.
      {"resource r1\nexit-on 4011 4\n", 0x4000C, "2610-417 No response from the resource manager ScriptRM."},
  };
  for (const Case& k : cases) {
    RmNode rm(k.script);
    rm.start();
    if (IsSkipped() || HasFatalFailure()) return;
    Client c;
    ASSERT_TRUE(c.ok());
    kz_resource_handle_t h{};
    std::uint32_t enum_error = 0;
    auto hs = enumerate(c.s(), nullptr, &enum_error);
    // A manager that ends at its start never gives out a handle, so this case is judged by the
    // enumeration's error alone and there is no action to send.
    if (k.error == 0x4000A) {
      EXPECT_EQ(enum_error, 0x4000Au) << rm.logs();
      continue;
    }
    ASSERT_EQ(hs.size(), 1u) << rm.logs();
    h = hs[0];
    std::string msg;
    EXPECT_EQ(action_error(c.s(), h, "Restart", &msg), k.error) << k.script << rm.logs();
    // rfind with position 0 only matches at the very beginning, so this is a prefix test: the
    // message may go on after the expected text.
    EXPECT_EQ(msg.rfind(k.text, 0), 0u) << msg;
    // The daemon goes on: the next command starts the manager again.
    EXPECT_EQ(port_of(c.s(), h), 80) << rm.logs();
  }
}

// A validation of handles whose manager ends before it answers: each handle is
// answered as any command of the manager would be, naming the manager.
TEST(TavdManagers, AValidationWhoseManagerEndsNamesTheManagerForEachHandle) {
  // The script ends the manager on command 4001 only, so the enumeration that supplies the two
  // handles still succeeds and the validation is what meets the ending manager.
  RmNode rm("resource r1\nresource r2\nexit-on 4001 4\n");
  rm.start();
  if (IsSkipped() || HasFatalFailure()) return;
  Client c;
  ASSERT_TRUE(c.ok());
  auto hs = enumerate(c.s());
  ASSERT_EQ(hs.size(), 2u) << rm.logs();
  kz_resource_handle_t list[] = {hs[0], hs[1]};
  mc_rsrc_hndl_rsp_t* v = nullptr;
  std::uint32_t n = 0;
  ASSERT_EQ(mc_validate_rsrc_hndl_bp(c.s(), &v, &n, list, 2), 0);
  ASSERT_EQ(n, 2u) << rm.logs();
  for (std::uint32_t i = 0; i < n; ++i) {
    EXPECT_EQ(v[i].mc_error.mc_errnum, 0x4000Cu) << rm.logs();
    // A missing message becomes an empty string, because building a std::string from a null
    // pointer is undefined. The prefix test below then fails in the ordinary way.
    std::string msg = v[i].mc_error.mc_error_msg ? v[i].mc_error.mc_error_msg : "";
    EXPECT_EQ(msg.rfind("2610-417 No response from the resource manager ScriptRM.", 0), 0u) << msg;
  }
  mc_free_response(v);
}

// A manager whose directories are to be made for a user that does not exist
// is not started: the default log says why, and the command that waits for it
// is failed when its start window closes.
TEST(TavdManagers, AManagerForAnUnknownUserIsNotStartedAndItsCommandFails) {
  RmNode rm("resource r1\n");
  // The hook already set on the node is kept and called first by the new one, since it puts in
  // place the ScriptRM.mdef that is then edited. It is captured by value, as the assignment below
  // replaces the member it was read from.
  auto install = rm.node().before_start;
  rm.node().before_start = [install](tavdtest::TavdNode& n) {
    install(n);
    std::string mdef = n.rmdefs_dir() + "/ScriptRM.mdef";
    std::string text = testctl::read_file(mdef);
    std::size_t at = text.find("\tStartTime=30");
    // A fatal assertion here only leaves the lambda. The HasFatalFailure() check after start() is
    // what then ends the test.
    ASSERT_NE(at, std::string::npos) << text;
    // The window is cut from 30 to 2 seconds because the waiting command fails only when it
    // closes. The two added lines ask for directories to be made for a user the system does not
    // know.
    text.replace(at, std::strlen("\tStartTime=30"), "\tStartTime=2\n\tProperties=MkDirs\n\tUserName=no_such_user_i7");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the hook returns.
    std::ofstream(mdef, std::ios::trunc) << text;
  };
  rm.start();
  if (IsSkipped() || HasFatalFailure()) return;
  Client c;
  ASSERT_TRUE(c.ok());
  std::uint32_t enum_error = 0;
  auto started = std::chrono::steady_clock::now();
  EXPECT_TRUE(enumerate(c.s(), nullptr, &enum_error).empty());
  EXPECT_EQ(enum_error, 0x4000Au) << rm.logs();
  // The window is 2 seconds. The bound of 1500 ms leaves half a second of slack, yet still catches
  // a command that is failed at once instead of waiting.
  EXPECT_GE(std::chrono::steady_clock::now() - started, 1500ms) << "failed before its window closed";
  EXPECT_NE(rm.node().default_log().find("2610-205 Cannot get the user ID for the user name no_such_user_i7 that is "
                                         "specified for the resource manager ScriptRM"),
            std::string::npos)
      << rm.logs();
  EXPECT_EQ(rm.count_in_log("start "), 0) << "the manager ran\n" << rm.logs();
}

// A start command with no program is run as any other: its exec fails, the
// child writes 2610-209 to the manager's failure log and ends with 127, which
// the daemon reports when it reaps it; the command that waited fails when the
// window closes.
TEST(TavdManagers, AnEmptyStartCommandFailsItsExecAndIsReported) {
  RmNode rm("resource r1\n");
  auto install = rm.node().before_start;
  rm.node().before_start = [install](tavdtest::TavdNode& n) {
    install(n);
    std::string mdef = n.rmdefs_dir() + "/ScriptRM.mdef";
    std::string text = testctl::read_file(mdef);
    std::size_t from = text.find("\tStartCommand=");
    ASSERT_NE(from, std::string::npos) << text;
    std::size_t to = text.find('\n', from);
    // The range ends just before the newline, so the whole StartCommand line is exchanged and the
    // line structure of the file stays as it was. The new value is two blanks in quotes: a command
    // is given, but it names no program.
    text.replace(from, to - from, "\tStartCommand=\"  \"");
    // This search has to come after the replacement above, which may have changed the length of
    // the text and so the position of what follows.
    std::size_t at = text.find("\tStartTime=30");
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, std::strlen("\tStartTime=30"), "\tStartTime=2");
    std::ofstream(mdef, std::ios::trunc) << text;
  };
  rm.start();
  if (IsSkipped() || HasFatalFailure()) return;
  Client c;
  ASSERT_TRUE(c.ok());
  std::uint32_t enum_error = 0;
  EXPECT_TRUE(enumerate(c.s(), nullptr, &enum_error).empty());
  EXPECT_EQ(enum_error, 0x4000Au) << rm.logs();
  // The enumeration may fail before or after the child is reaped, so the exit status is polled for
  // rather than read once.
  EXPECT_TRUE(rm.wait_until([&] {
    return rm.node().errlog_text().find("Exit status of start command: 127") != std::string::npos;
  })) << rm.logs();
  // Only the beginning of the failure log's name is known here, so the log directory is searched
  // for it. If no such file exists the string stays empty, and the check below fails and prints
  // the logs.
  std::string failure;
  for (const auto& e : std::filesystem::directory_iterator(rm.node().log_dir()))
    if (e.path().filename().string().rfind("default.RMgr.", 0) == 0) failure = testctl::read_file(e.path());
  EXPECT_NE(failure.find("2610-209"), std::string::npos) << failure << rm.logs();
}

// Four threads, each with its own session, run five rounds of define, select, set, query, action
// and undefine. An answer that went to the wrong client would show up as a wrong count, a wrong
// port or an error code.
TEST(TavdManagers, ClientsAtOnceGetEachAnswerOnce) {
  RmNode rm("resource base 80\n");
  rm.start();
  if (IsSkipped() || HasFatalFailure()) return;
  constexpr int kClients = 4, kRounds = 5;
  // The threads only count what went wrong, and the main thread asserts once after joining them.
  // The counter is atomic because they all raise it.
  std::atomic<int> failures{0};
  std::vector<std::thread> t;
  for (int i = 0; i < kClients; ++i)
    t.emplace_back([&, i] {
      Client c;
      if (!c.ok()) {
        ++failures;
        return;
      }
      for (int r = 0; r < kRounds; ++r) {
        // Client and round make the name unique, "c2r3" for client 2 in round 3, so the selection
        // below must find exactly one resource even while the other clients define theirs.
        std::string name = "c" + std::to_string(i) + "r" + std::to_string(r);
        mc_attribute_t attrs[] = {text_attr("Name", name.c_str()), int_attr("Port", 1000 + i)};
        mc_define_rsrc_rsp_t* d = nullptr;
        if (mc_define_resource_bp(c.s(), &d, kClass, attrs, 2, nullptr) != 0 || d->mc_error.mc_errnum) {
          ++failures;
          mc_free_response(d);
          // Without a handle the rest of the round cannot run. The action is then not sent either,
          // so the count of 4011 below comes out short as well.
          continue;
        }
        // The handle is copied by value because the response it came in is freed on the next line,
        // while the set, query, action and undefine below still need it.
        kz_resource_handle_t h = d->mc_rsrc_hndl;
        mc_free_response(d);
        std::string select = "Name == \"" + name + "\"";
        if (enumerate(c.s(), select.c_str()).size() != 1) ++failures;
        // The new port always differs from the one defined. Client 3 in round 4 defines 1003 and
        // sets 2004, so reading 2004 back proves that its own set took effect.
        mc_attribute_t port = int_attr("Port", 2000 + r);
        mc_set_rsp_t* st = nullptr;
        if (mc_set_handle_bp(c.s(), &st, &h, &port, 1) != 0 || st->mc_error.mc_errnum) ++failures;
        mc_free_response(st);
        if (port_of(c.s(), h) != 2000 + r) ++failures;
        if (action_error(c.s(), h, "Restart") != 0) ++failures;
        mc_undefine_rsrc_rsp_t* u = nullptr;
        if (mc_undefine_resource_bp(c.s(), &u, &h, nullptr) != 0 || u->mc_error.mc_errnum) ++failures;
        mc_free_response(u);
      }
    });
  for (auto& x : t) x.join();
  EXPECT_EQ(failures.load(), 0) << rm.logs();
  // 4 clients times 5 rounds make 20 of each command. A larger number would mean that a command
  // was sent twice, a smaller one that it was lost.
  EXPECT_EQ(rm.received("400d"), kClients * kRounds);
  EXPECT_EQ(rm.received("4011"), kClients * kRounds);
  EXPECT_EQ(rm.count_in_log("start "), 1);
  // The element pools that work used show their elements, made and free.
  std::string st = rm.node().long_status();
  // Finds the name in the status text and reads the number after the next equals sign; atoi skips
  // the blanks in between. A name or sign that is not found gives -1, so a missing counter fails
  // the "greater than 0" checks.
  auto counter = [&](const char* name) {
    std::size_t at = st.find(name);
    at = at == std::string::npos ? at : st.find('=', at);
    return at == std::string::npos ? -1 : std::atoi(st.c_str() + at + 1);
  };
  for (const char* made : {"Generic q elems", "Rsrc Hndl CBs"}) EXPECT_GT(counter(made), 0) << made << "\n" << st;
  EXPECT_GE(counter("Rsrc Hndl CBs"), counter("Free RHCBs")) << st;
}

// The same ordered group is sent twice, first with an action that the script makes fail and then
// with an online command that works. Comparing the port after each run shows whether the set took
// effect.
TEST(TavdManagers, AnOrderedGroupRunsAllOrNothing) {
  RmNode rm("resource r1 80\nerror 4011 10005 The action failed.\n");
  rm.start();
  if (IsSkipped() || HasFatalFailure()) return;
  Client c;
  ASSERT_TRUE(c.ok());
  auto hs = enumerate(c.s());
  ASSERT_EQ(hs.size(), 1u) << rm.logs();
  kz_resource_handle_t h = hs[0];
  // The results come back through pointers because ASSERT macros return from the function they
  // stand in and so need one that returns void.
  auto run = [&](bool with_action, std::uint32_t* set_error, std::uint32_t* second_error) {
    mc_cmdgrp_hndl_t g = 0;
    ASSERT_EQ(mc_start_cmd_grp_1(c.s(), MC_CMD_GRP_OPTS_ORDERED, &g), 0);
    mc_attribute_t port = int_attr("Port", 81);
    mc_set_rsp_t* st = nullptr;
    // The response pointer is handed over now and read only after the group was sent and waited
    // for. Until then st is still null.
    ASSERT_EQ(mc_set_handle_ap_1(g, &st, &h, &port, 1), 0);
    // The callback goes to a C interface as a plain function pointer, which a lambda with captures
    // cannot become. A static variable can be used without a capture, but it keeps its value
    // between runs and is therefore reset each time.
    static std::uint32_t action_err;
    action_err = 0xFFFFFFFF;
    mc_rsrc_hndl_rsp_t* on = nullptr;
    if (with_action)
      ASSERT_EQ(mc_invoke_action_ac_1(g, [](mc_sess_hndl_t, mc_action_rsp_t* r, void*) {
        // The response belongs to the callback, which takes the code and then frees it. If the
        // callback never runs, the 0xFFFFFFFF from above remains and the comparison with 0x10005
        // fails.
        action_err = r->mc_error.mc_errnum;
        mc_free_response(r);
      }, nullptr, &h, "Restart", nullptr), 0);
    else
      ASSERT_EQ(mc_online_ap_1(g, &on, &h, nullptr), 0);
    ASSERT_EQ(mc_send_cmd_grp_wait_1(g), 0) << rm.logs();
    ASSERT_NE(st, nullptr);
    *set_error = st->mc_error.mc_errnum;
    *second_error = with_action ? action_err : on->mc_error.mc_errnum;
    mc_free_response(st);
    mc_free_response(on);
  };
  std::uint32_t e1 = 0, e2 = 0;
  // The script answers 4011 with 10005, read as hexadecimal, so the action fails with 0x10005. The
  // set before it in the group gets a different code, 0x10002, which says that it was held back
  // and not that it was wrong itself.
  run(true, &e1, &e2);
  EXPECT_EQ(e1, 0x10002u) << "the set did not run because the action failed";
  EXPECT_EQ(e2, 0x10005u);
  EXPECT_EQ(port_of(c.s(), h), 80) << "nothing of the group happened";
  run(false, &e1, &e2);
  EXPECT_EQ(e1, 0u);
  EXPECT_EQ(e2, 0u);
  // This run differs only in its second command. The port moves from 80 to 81, so the earlier 80
  // was due to the failed action and not to a set that never works.
  EXPECT_EQ(port_of(c.s(), h), 81);
  EXPECT_EQ(rm.received("4014"), 2) << "one group, one command group to the manager each time";
}

TEST(TavdManagers, AccessIsCheckedPerCommandAndPerAction) {
  // Queries, lists and resource actions; no setting, no class actions.
  RmNode rm("resource r1\n", {}, "DEFAULT\n  root@LOCALHOST * rda\n");
  rm.start();
  if (IsSkipped() || HasFatalFailure()) return;
  Client c;
  ASSERT_TRUE(c.ok());
  auto hs = enumerate(c.s());
  ASSERT_EQ(hs.size(), 1u) << rm.logs();
  kz_resource_handle_t h = hs[0];
  EXPECT_EQ(port_of(c.s(), h), 80);
  EXPECT_EQ(action_error(c.s(), h, "Restart"), 0u) << "its permission 0x100 is given";
  mc_attribute_t port = int_attr("Port", 90);
  mc_set_rsp_t* st = nullptr;
  // The call returns 0 although the command is denied: the refusal comes in the response's error
  // field, so both have to be checked.
  ASSERT_EQ(mc_set_handle_bp(c.s(), &st, &h, &port, 1), 0);
  EXPECT_EQ(st->mc_error.mc_errnum, 0x40010u);
  mc_free_response(st);
  mc_action_rsp_t* a = nullptr;
  std::uint32_t n = 0;
  ASSERT_EQ(mc_invoke_class_action_bp(c.s(), &a, &n, kClass, "Rescan", nullptr), 0);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(a[0].mc_error.mc_errnum, 0x40010u) << "Rescan needs 0x200";
  mc_free_response(a);
  EXPECT_EQ(rm.received("4014"), 0) << "a denied command never reaches the manager";
}

// A registration on one resource's attribute; its id (0 when it failed).
std::uint32_t register_on(mc_sess_hndl_t s, const char* select, const char* expr, const char* rearm, Events* ev,
                          unsigned options = MC_REG_OPTS_REARM_EVENT) {
  // The registration is made by selection on the test class, and ev is passed as the callback's
  // argument, so each Events object collects the events of its own registration. It must stay
  // alive while events can still be delivered.
  mc_reg_rsp_t* r = nullptr;
  if (mc_reg_event_select_bp(s, &r, options, kClass, select, nullptr, 0, expr, rearm, Events::cb, ev) != 0) return 0;
  // The id is read before the response is freed. A registration refused in the response gives 0,
  // the same as a failed call, so callers test for one value only.
  std::uint32_t id = r->mc_error.mc_errnum ? 0 : r->mc_registration_id;
  mc_free_response(r);
  return id;
}

TEST(TavdManagers, EventsFollowPushedAndSharedValuesWithReArming) {
  RmNode rm("resource r1\nresource r2\n");
  rm.start();
  if (IsSkipped() || HasFatalFailure()) return;
  Client c;
  ASSERT_TRUE(c.ok());
  c.dispatch();
  // A quantity the manager keeps in shared memory, sampled every second.
  Events load;
  ASSERT_NE(register_on(c.s(), "Name == \"r1\"", "Load > 90", "Load < 80", &load), 0u) << rm.logs();
  // The manager must have been told to watch the resource before values change. Otherwise the
  // first step could be over before anyone is looking.
  ASSERT_TRUE(rm.wait_until([&] { return rm.received("4020") >= 1; })) << rm.logs();
  std::this_thread::sleep_for(300ms);
  struct Step {
    const char* value;
    std::size_t events;  // events so far after the value was seen
  };
  // Traced through the two expressions: 95 is above 90 and fires, and from then on the re-arm
  // expression is watched. 85 is not below 80, and 97 is not either although it is above 90, so
  // both are silent. 70 gives the re-arm event and puts the first expression back, so 91 fires
  // again.
  const Step steps[] = {{"95", 1}, {"85", 1}, {"97", 1}, {"70", 2}, {"91", 3}};
  for (const Step& st : steps) {
    ASSERT_EQ(rm.control(std::string("set r1 Load ") + st.value), "ok");
    // Steps that expect no new event skip this wait, since the count is already reached; for them
    // the pause below is the real test.
    if (load.size() < st.events) load.wait_for(st.events, 5s);
    std::this_thread::sleep_for(1500ms);  // a sample or two more: nothing else comes
    EXPECT_EQ(load.size(), st.events) << "after Load " << st.value << "\n" << rm.logs();
  }
  auto got = load.all();
  ASSERT_GE(got.size(), 3u);
  EXPECT_DOUBLE_EQ(got[0].number, 95);
  EXPECT_EQ(got[0].flags & MC_EVENT_RE_ARM, 0u);
  EXPECT_DOUBLE_EQ(got[1].number, 70);
  EXPECT_NE(got[1].flags & MC_EVENT_RE_ARM, 0u) << "the re-arm event";
  EXPECT_DOUBLE_EQ(got[2].number, 91);
  // A state the manager pushes by notification.
  Events op;
  // @P stands for the previous value, so the expression holds only when the state has changed.
  // Without the re-arm option the same expression stays in force after each event.
  ASSERT_NE(register_on(c.s(), "Name == \"r2\"", "OpState != OpState@P", nullptr, &op, 0), 0u);
  // The count includes the 4020 of the Load registration, so the second one is this
  // registration's.
  ASSERT_TRUE(rm.wait_until([&] { return rm.received("4020") >= 2; })) << rm.logs();
  std::this_thread::sleep_for(200ms);
  ASSERT_EQ(rm.control("set r2 OpState 1"), "ok");
  ASSERT_TRUE(op.wait_for(1)) << rm.logs();
  // Setting 1 again must stay silent, and the 3 that follows shows that the registration is still
  // alive. The two events expected are therefore 1 and 3.
  ASSERT_EQ(rm.control("set r2 OpState 1"), "ok");
  ASSERT_EQ(rm.control("set r2 OpState 3"), "ok");
  ASSERT_TRUE(op.wait_for(2)) << rm.logs();
  std::this_thread::sleep_for(300ms);
  auto ops = op.all();
  ASSERT_EQ(ops.size(), 2u) << "an unchanged value is no event";
  EXPECT_DOUBLE_EQ(ops[0].number, 1);
  EXPECT_DOUBLE_EQ(ops[1].number, 3);
  EXPECT_EQ(load.size(), 3u) << "each registration hears its own resource";
}

TEST(TavdManagers, CountersAreReportedAsRatesAndQuantitiesAsValues) {
  RmNode rm("resource r1\n");
  rm.start();
  if (IsSkipped() || HasFatalFailure()) return;
  Client c;
  ASSERT_TRUE(c.ok());
  auto hs = enumerate(c.s());
  ASSERT_EQ(hs.size(), 1u) << rm.logs();
  std::atomic<bool> stop{false};
  // The manager counts 100 requests every 100 ms: about 1000 a second.
  std::thread counting([&] {
    // Every request carries the running total, not the increase: 100, 200, 300 and so on. The
    // daemon has to work out the rate from these totals itself.
    std::uint64_t n = 0;
    while (!stop) {
      n += 100;
      rm.control("set r1 Requests " + std::to_string(n));
      std::this_thread::sleep_for(100ms);
    }
  });
  ASSERT_EQ(rm.control("set r1 Load 42.5"), "ok");
  const char* names[] = {"Requests", "Load"};
  mc_query_rsp_t* r = nullptr;
  auto t0 = std::chrono::steady_clock::now();
  // This call blocks until the first rate is known, which is why the totals are raised by a thread
  // of their own: they must go on growing while the test waits here.
  ASSERT_EQ(mc_query_d_handle_bp(c.s(), &r, &hs[0], names, 2), 0) << rm.logs();
  auto waited = std::chrono::steady_clock::now() - t0;
  ASSERT_EQ(r->mc_error.mc_errnum, 0u) << (r->mc_error.mc_error_msg ? r->mc_error.mc_error_msg : "") << rm.logs();
  ASSERT_EQ(r->mc_attr_count, 2u);
  EXPECT_GE(waited, 4s) << "a new counter's first rate comes one reporting interval after its baseline";
  for (std::uint32_t i = 0; i < r->mc_attr_count; ++i) {
    const mc_attribute_t& a = r->mc_attrs[i];
    // The attributes are told apart by name, so the test does not depend on the order in which
    // they are answered.
    if (std::string(a.mc_at_name) == "Requests") {
      EXPECT_EQ(a.mc_at_dtype, KZ_UINT64);
      // The nominal rate is 1000 a second, but each round also takes the time of the control
      // request, and sleeps may run long. The limits 500 and 1600 allow for that and still exclude
      // a raw total or a rate per interval.
      EXPECT_GT(a.mc_at_value.val_uint64, 500u);
      EXPECT_LT(a.mc_at_value.val_uint64, 1600u);
    } else {
      EXPECT_EQ(std::string(a.mc_at_name), "Load");
      EXPECT_EQ(a.mc_at_dtype, KZ_FLOAT64);
      EXPECT_DOUBLE_EQ(a.mc_at_value.val_float64, 42.5);
    }
  }
  mc_free_response(r);
  // While a registration keeps the counter observed, a query is answered at once.
  Events ev;
  // At about 1000 a second the threshold of 1000000000 is never reached. The registration is there
  // only to keep the counter under observation, and no event is expected from it.
  ASSERT_NE(register_on(c.s(), "Name == \"r1\"", "Requests > 1000000000", nullptr, &ev), 0u);
  ASSERT_TRUE(rm.wait_until([&] { return rm.received("4020") >= 2; })) << rm.logs();
  // The pause is longer than the 4 seconds the first query had to wait at least, so a rate has
  // been formed by the time the next query asks for it.
  std::this_thread::sleep_for(6s);
  t0 = std::chrono::steady_clock::now();
  // Only the first name is passed, so element 0 of the answer is Requests. The time limit of 1
  // second separates a rate already at hand from one that needs a new baseline.
  ASSERT_EQ(mc_query_d_handle_bp(c.s(), &r, &hs[0], names, 1), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1s);
  EXPECT_GT(r->mc_attrs[0].mc_at_value.val_uint64, 500u);
  mc_free_response(r);
  // The flag has to be set before join(), because the thread's loop ends only when it sees it.
  stop = true;
  counting.join();
}

TEST(TavdManagers, ARegistrationEndsWithItsClientAndIsDrivenAgainWhenTheManagerReturns) {
  RmNode rm("resource r1\n");
  rm.start();
  if (IsSkipped() || HasFatalFailure()) return;
  {
    // The client lives in this inner block so that its session ends at the closing brace while the
    // node runs on. No explicit unregister is sent.
    Client leaving;
    ASSERT_TRUE(leaving.ok());
    Events ev;
    ASSERT_NE(register_on(leaving.s(), "Name == \"r1\"", "Load > 90", nullptr, &ev), 0u) << rm.logs();
    ASSERT_TRUE(rm.wait_until([&] { return rm.received("4020") == 1; })) << rm.logs();
  }
  // 4021 is the counterpart of 4020: the manager is told to stop watching once nobody needs the
  // attribute. It is waited for here, before the second client registers.
  EXPECT_TRUE(rm.wait_until([&] { return rm.received("4021") == 1; })) << "the client left: monitoring stops\n" << rm.logs();
  Client c;
  ASSERT_TRUE(c.ok());
  c.dispatch();
  Events ev;
  ASSERT_NE(register_on(c.s(), "Name == \"r1\"", "OpState != OpState@P", nullptr, &ev, 0), 0u);
  ASSERT_TRUE(rm.wait_until([&] { return rm.received("4020") == 2; })) << rm.logs();
  // The manager ends: the registration hears that its resource cannot be watched.
  EXPECT_EQ(rm.control("exit 0"), "");
  ASSERT_TRUE(ev.wait_for(1)) << rm.logs();
  EXPECT_NE(ev.all()[0].error, 0u);
  // The next command brings it back, and the registration is driven again.
  EXPECT_EQ(enumerate(c.s()).size(), 1u) << rm.logs();
  // The second start in the log shows that the 4020 is looked for after the manager came back, not
  // in its first run alone.
  ASSERT_TRUE(rm.wait_until([&] { return rm.received("4020") >= 1 && rm.count_in_log("start ") == 2; })) << rm.logs();
  std::this_thread::sleep_for(300ms);
  // Events may already have come because of the manager's end and return, so their number is taken
  // first and one more is waited for. The newest event must then be the one with the value 5.
  std::size_t before = ev.size();
  ASSERT_EQ(rm.control("set r1 OpState 5"), "ok");
  ASSERT_TRUE(ev.wait_for(before + 1)) << rm.logs();
  EXPECT_DOUBLE_EQ(ev.all().back().number, 5);
}

// Of the two resources only high, with port 200, satisfies "Port > 100"; low has 80. The number of
// 4020 commands therefore tells how many resources the registration watches.
TEST(TavdManagers, ASelectionRegistrationFollowsItsMatchSet) {
  RmNode rm("resource low 80\nresource high 200\n");
  rm.start();
  if (IsSkipped() || HasFatalFailure()) return;
  Client c;
  ASSERT_TRUE(c.ok());
  c.dispatch();
  Events ev;
  ASSERT_NE(register_on(c.s(), "Port > 100", "OpState != OpState@P", nullptr, &ev, 0), 0u) << rm.logs();
  ASSERT_TRUE(rm.wait_until([&] { return rm.received("4023") == 1 && rm.received("4020") == 1; })) << rm.logs();
  // A resource defined later that matches joins the registration.
  ASSERT_EQ(rm.control("define extra 300"), "ok");
  ASSERT_TRUE(rm.wait_until([&] { return rm.received("4020") == 2; })) << rm.logs();
  std::this_thread::sleep_for(200ms);
  // Both resources outside and inside the selection change their state, the watched one first. One
  // event is expected, and the short pause after it gives a wrong second one the time to arrive.
  ASSERT_EQ(rm.control("set extra OpState 2"), "ok");
  ASSERT_EQ(rm.control("set low OpState 2"), "ok");
  ASSERT_TRUE(ev.wait_for(1)) << rm.logs();
  std::this_thread::sleep_for(300ms);
  ASSERT_EQ(ev.size(), 1u) << "the resource outside the selection is not watched";
  auto h = ev.all()[0].handle;
  // Undefined: it leaves the registration.
  ASSERT_EQ(rm.control("undefine extra"), "ok");
  EXPECT_TRUE(rm.wait_until([&] { return rm.received("4021") >= 1; })) << rm.logs();
  // The removal reaches the client as a second event. It has to carry the handle saved from the
  // first, and either an error or the flag that the resource is no longer assigned.
  ASSERT_TRUE(ev.wait_for(2)) << rm.logs();
  auto last = ev.all().back();
  EXPECT_EQ(std::memcmp(&last.handle, &h, sizeof h), 0);
  EXPECT_TRUE(last.error || (last.flags & MC_EVENT_UNASSIGN)) << std::hex << last.flags;
}

TEST(TavdManagers, SelectionsAndHandlesAreResolvedByTheManager) {
  RmNode rm("resource r1 80\nresource r2 90\n");
  rm.start();
  if (IsSkipped() || HasFatalFailure()) return;
  Client c;
  ASSERT_TRUE(c.ok());
  // A selection query: the daemon enumerates, then asks for each resource found.
  const char* names[] = {"Port"};
  mc_query_rsp_t* q = nullptr;
  std::uint32_t n = 0;
  ASSERT_EQ(mc_query_p_select_bp(c.s(), &q, &n, kClass, "Port >= 85", names, 1), 0);
  ASSERT_EQ(n, 1u) << rm.logs();
  EXPECT_EQ(q[0].mc_error.mc_errnum, 0u);
  EXPECT_EQ(q[0].mc_attrs[0].mc_at_value.val_int32, 90);
  mc_free_response(q);
  // A selection that matches nothing still brings one response element, which carries the error. A
  // count of 0 would be wrong here.
  ASSERT_EQ(mc_query_p_select_bp(c.s(), &q, &n, kClass, "Port > 1000", names, 1), 0);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(q[0].mc_error.mc_errnum, 0x40008u) << "2610-407 No resources found.";
  mc_free_response(q);
  // Handles: one of the manager's, one it does not have, one of no class.
  auto hs = enumerate(c.s());
  ASSERT_EQ(hs.size(), 2u);
  kz_resource_handle_t made_up = hs[0];
  made_up.id4 = 999;
  kz_resource_handle_t no_class{0x1ABC, 0, 0, 0, 0, 1};
  // The three handles need different id4 values because the answers are looked up by them: r2's
  // own, 999 and 1. The handle of r1 has the number 1 and would clash with no_class.
  kz_resource_handle_t list[] = {hs[1], made_up, no_class};
  mc_rsrc_hndl_rsp_t* v = nullptr;
  ASSERT_EQ(mc_validate_rsrc_hndl_bp(c.s(), &v, &n, list, 3), 0);
  ASSERT_EQ(n, 3u) << rm.logs();
  std::map<std::uint32_t, std::uint32_t> error_of;
  // The answers are sorted into a map, so it does not matter in which order the daemon's own
  // verdict and the manager's arrive.
  for (std::uint32_t i = 0; i < n; ++i) error_of[v[i].mc_rsrc_hndl.id4] = v[i].mc_error.mc_errnum;
  EXPECT_EQ(error_of[hs[1].id4], 0u);
  EXPECT_EQ(error_of[999], 0x10001u) << "the manager's own answer";
  EXPECT_EQ(error_of[1], 0x3002Cu) << "2610-350 The specified resource handle is incorrect.";
  mc_free_response(v);
}

// A malformed answer refuses the manager's stream (the manager is told the
// code: 221 for a body whose areas do not fit) rather than becoming an
// answer of the client's.
TEST(TavdManagers, AManagersBadAnswersAreRefusedNeverFollowed) {
  struct Case {
    const char* script;
    const char* what;
    const char* told;  // the error notification the manager gets, when checked
  };
  const Case cases[] = {
      {"resource r1\ngarbage 4013 offset\n", "offsets far outside the answer", "error 1 221"},
      {"resource r1\ngarbage 4013 type\n", "a value of another type than its area holds", "error 1 221"},
      {"resource r1\ngarbage 4013 length\n", "a stream announcing 64 MiB", nullptr},
      {"resource r1\nerror 4013 77777 An error the protocol does not know.\n", "an unknown error code", nullptr},
  };
  for (const Case& k : cases) {
    RmNode rm(k.script);
    rm.start();
    if (IsSkipped() || HasFatalFailure()) return;
    Client c;
    ASSERT_TRUE(c.ok());
    // The scripts spoil only the answer to 4013, the query sent by port_of. The enumeration must
    // still work, as it supplies the handle.
    auto hs = enumerate(c.s());
    ASSERT_EQ(hs.size(), 1u) << rm.logs();
    std::uint32_t error = 0;
    // The returned port is ignored. What counts is the code, which stays 0 if no response arrives
    // at all, so the check below demands a response that carries an error.
    port_of(c.s(), hs[0], &error);
    EXPECT_NE(error, 0u) << k.what << "\n" << rm.logs();
    if (k.told) {
      EXPECT_TRUE(rm.wait_until([&] { return rm.rm_log().find(k.told) != std::string::npos; })) << k.what << "\n"
                                                                                               << rm.logs();
      EXPECT_TRUE(rm.node().wait_for_log("2610-214")) << k.what << "\n" << rm.logs();
    }
    // Signal 0 delivers nothing and only asks whether the process exists.
    EXPECT_EQ(::kill(rm.node().pid(), 0), 0) << k.what << ": the daemon goes on\n" << rm.logs();
    // The next command is served (by a connection made again when it was dropped).
    EXPECT_EQ(action_error(c.s(), hs[0], "Restart"), 0u) << k.what << "\n" << rm.logs();
  }
}

TEST(TavdManagers, ARejectedStreamIsDumpedToANewReadOnlyFile) {
  RmNode rm("resource r1\n");
  rm.start();
  if (IsSkipped() || HasFatalFailure()) return;
  Client c;
  ASSERT_TRUE(c.ok());
  ASSERT_EQ(enumerate(c.s()).size(), 1u) << rm.logs();
  // A stream holding one notification of a code the daemon has no handler for.
  rmp::Writer w = rmp::notify_writer(0x2006, rmp::kTargetNone, 0, 24);
  // The message is well formed and wrapped in a proper stream, so that it is its notification
  // code, not its layout, that the daemon rejects.
  rmp::Bytes stream = rmp::build_stream({w.finish_message(rmp::kNotification)});
  std::string hex;
  // Two hexadecimal digits and the terminating zero. The format pads to two digits, so the byte 10
  // becomes "0a" and the text has exactly two characters for each byte.
  char b[3];
  for (std::uint8_t x : stream) {
    std::snprintf(b, sizeof b, "%02x", x);
    hex += b;
  }
  ASSERT_EQ(rm.control("raw " + hex), "ok");
  ASSERT_TRUE(rm.node().wait_for_log("2610-214")) << rm.logs();
  EXPECT_TRUE(rm.wait_until([&] { return rm.rm_log().find("error 1 100") != std::string::npos; })) << rm.logs();
  std::string dump;
  // The dump is recognised by the beginning of its name. The node has a log directory to itself
  // for this test, and one rejected stream is expected to leave one such file.
  for (const auto& e : std::filesystem::directory_iterator(rm.node().log_dir()))
    if (e.path().filename().string().rfind("rmpe.", 0) == 0) dump = e.path();
  ASSERT_FALSE(dump.empty()) << rm.logs();
  struct stat st {};
  ASSERT_EQ(::stat(dump.c_str(), &st), 0);
  // The mask leaves the permission bits only, without the file type. 0444 means that everyone may
  // read the dump and nobody, its owner included, has write permission.
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  EXPECT_EQ(testctl::read_file(dump).size(), stream.size());
  // The manager announces itself again and is connected to.
  EXPECT_EQ(enumerate(c.s()).size(), 1u) << rm.logs();
}

TEST(TavdManagers, RefusedAttributesComeBackWithTheManagersMessage) {
  // The numbers are read as hexadecimal: a set, 4014, is refused with 0x10003 and an online
  // command, 4015, with 0x10004. Two different codes show that each answer belongs to its own
  // command.
  RmNode rm("resource r1\nerror 4014 10003 The value of %1$s is not accepted.\nerror 4015 10004 Not now.\n");
  rm.start();
  if (IsSkipped() || HasFatalFailure()) return;
  Client c;
  ASSERT_TRUE(c.ok());
  auto hs = enumerate(c.s());
  ASSERT_EQ(hs.size(), 1u) << rm.logs();
  mc_attribute_t port = int_attr("Port", 99);
  mc_set_rsp_t* st = nullptr;
  ASSERT_EQ(mc_set_handle_bp(c.s(), &st, &hs[0], &port, 1), 0);
  EXPECT_EQ(st->mc_error.mc_errnum, 0x10003u);
  ASSERT_EQ(st->mc_err_attr_count, 1u);
  EXPECT_STREQ(st->mc_err_attrs[0].mc_at_name, "Port");
  EXPECT_EQ(st->mc_err_attrs[0].mc_errnum, 0x10003u);
  // Only the fixed end of the message is compared, not the text that takes the place of %1$s.
  EXPECT_NE(std::string(st->mc_err_attrs[0].mc_error_msg ? st->mc_err_attrs[0].mc_error_msg : "").find("is not accepted"),
            std::string::npos);
  mc_free_response(st);

  // The answer of a command the manager refused carries the manager's
  // first-failure id, as the manager gave it.
  mc_rsrc_hndl_rsp_t* on = nullptr;
  ASSERT_EQ(mc_online_bp(c.s(), &on, &hs[0], nullptr), 0);
  ASSERT_NE(on, nullptr);
  EXPECT_EQ(on->mc_error.mc_errnum, 0x10004u) << rm.logs();
  // The number in the id is decimal: 0x10004 is 65540, so the expected text is "tst.ffdc.65540".
  EXPECT_STREQ(on->mc_error.mc_ffdc_id ? on->mc_error.mc_ffdc_id : "", ("tst.ffdc." + std::to_string(0x10004)).c_str());
  mc_free_response(on);
}


// The dump of the registrations names each one's kind, options, expressions,
// client and resources; the dump of the observation lists every instance they
// watch with its current and previous values, each data type under its own
// record.
TEST(TavdManagers, TheRegistrationDumpNamesEachRegistrationAndItsInstancesValues) {
  RmNode rm("resource r1\nresource r2\n");
  rm.start();
  if (IsSkipped() || HasFatalFailure()) return;
  Client c;
  ASSERT_TRUE(c.ok());
  c.dispatch();
  Events load, status;
  ASSERT_NE(register_on(c.s(), "Name == \"r1\"", "Load > 90", "Load < 80", &load), 0u) << rm.logs();
  ASSERT_NE(register_on(c.s(), "Name == \"r2\"", "Status != Status@P", nullptr, &status, 0), 0u) << rm.logs();
  ASSERT_TRUE(rm.wait_until([&] { return rm.received("4020") >= 2; })) << rm.logs();
  ASSERT_EQ(rm.control("set r1 Load 42.5"), "ok");
  ASSERT_EQ(rm.control("set r2 Status up"), "ok");
  ASSERT_TRUE(status.wait_for(1)) << rm.logs();
  using kz::test::DataFields;
  using kz::test::trace_data_records;
  // The float64 value record of r1's Load: current 42.5, previous 0.
  auto load_dumped = [](const std::string& t) {
    // The fields are read in order, and && evaluates from left to right, so the first num() takes
    // the current value and the second the previous one. at_end() and bad then make sure that the
    // record holds these two values and nothing else.
    for (const auto& r : trace_data_records(t, 0x16C)) {
      DataFields f(r);
      if (f.num<double>() == 42.5 && f.num<double>() == 0.0 && f.at_end() && !f.bad) return true;
    }
    return false;
  };
  std::string trace;
  // Each round asks for both dumps again, because the sampled value may not have reached the
  // daemon yet. The trace therefore holds several dumps, and the earlier ones have to be cut off
  // below.
  ASSERT_TRUE(rm.wait_until([&] {
    rm.node().opctl("request kztav 256 regs");
    rm.node().opctl("request kztav 256 olists");
    trace = testctl::read_file(rm.node().log_dir() + "/trace");
    return load_dumped(trace);
  })) << trace;
  // The last dump alone: from the first of its two registration records on.
  std::size_t last = trace.rfind(" 374 data ");
  ASSERT_NE(last, std::string::npos) << trace;
  std::size_t first = trace.rfind(" 374 data ", last - 1);
  ASSERT_NE(first, std::string::npos) << trace;
  // Cuts at the start of the line that holds the record. If that is the very first line, rfind
  // gives npos, and adding 1 makes it 0, which keeps the whole text.
  trace = trace.substr(trace.rfind('\n', first) + 1);
  const auto regs = trace_data_records(trace, 0x176), exprs = trace_data_records(trace, 0x177),
             clients = trace_data_records(trace, 0x178), rsrcs = trace_data_records(trace, 0x179);
  // Kind and options as texts.
  ASSERT_EQ(regs.size(), 2u) << trace;
  std::vector<std::pair<std::string, std::string>> kinds;
  for (const auto& r : regs) {
    DataFields f(r);
    // The kind is read into a variable first because the order in which the arguments of one call
    // are evaluated is not fixed, and the fields must be taken in the order they are stored.
    std::string kind = f.text();
    kinds.emplace_back(kind, f.text());
    EXPECT_TRUE(f.at_end() && !f.bad);
  }
  // Each option name is followed by a blank, so a single option ends with one and no options give
  // an empty text.
  EXPECT_EQ(kinds[0], std::make_pair(std::string("Register Event using Attribute Selection"),
                                     std::string("MC_REG_OPTS_REARM_EVENT ")));
  EXPECT_EQ(kinds[1], std::make_pair(std::string("Register Event using Attribute Selection"), std::string("")));
  // Expression and re-arm expression.
  ASSERT_EQ(exprs.size(), 2u) << trace;
  std::vector<std::string> texts;
  for (const auto& r : exprs) {
    DataFields f(r);
    texts.push_back(f.text());
    texts.push_back(f.text());
  }
  // Two texts per registration, in the order of registering. The missing re-arm expression of the
  // second is recorded as an empty text, not left out.
  EXPECT_EQ(texts, (std::vector<std::string>{"Load > 90", "Load < 80", "Status != Status@P", ""}));
  // The client: its program, process and user.
  ASSERT_EQ(clients.size(), 2u) << trace;
  for (const auto& r : clients) {
    DataFields f(r);
    // The client is this test program itself, so its own process number is the expected one. Of
    // the user only the part up to the @ is compared, as the rest depends on the machine.
    EXPECT_EQ(f.text(), "tavd_rm_test");
    EXPECT_EQ(f.num<std::uint32_t>(), static_cast<std::uint32_t>(::getpid()));
    EXPECT_EQ(f.text().rfind("root@", 0), 0u);
  }
  // One resource each: r1's handle, then r2's (the resource number in its last word).
  ASSERT_EQ(rsrcs.size(), 2u) << trace;
  for (std::uint32_t i = 0; i < 2; ++i) {
    // The size is asserted first because the copy below reads bytes 16 to 19, the last of the 20.
    // memcpy is used since the bytes need not be aligned for a 32-bit read.
    ASSERT_EQ(rsrcs[i].size(), 20u);
    std::uint32_t id4;
    std::memcpy(&id4, rsrcs[i].data() + 16, 4);
    EXPECT_EQ(id4, i + 1) << "r" << i + 1 << "'s handle";
  }
  // The observed instance: class, attribute, state, address and handle; a
  // float64 under its record.
  std::vector<std::string> attrs;
  // Instances are recorded under two numbers, 0xF0 and 0xEF, with the same fields, so both lists
  // are joined and read by one loop.
  auto instances = trace_data_records(trace, 0xF0);
  for (const auto& r : trace_data_records(trace, 0xEF)) instances.push_back(r);
  for (const auto& r : instances) {
    DataFields f(r);
    std::string cls = f.text();
    attrs.push_back(cls + " " + f.text());
    // These three reads only move past the state, the address and the 20 bytes of the handle. The
    // check after them then proves that the record has exactly this layout.
    f.num<std::uint16_t>();
    f.num<std::uint64_t>();
    f.bytes(20);
    EXPECT_TRUE(f.at_end() && !f.bad);
  }
  EXPECT_NE(std::find(attrs.begin(), attrs.end(), "ZEQ.TestScript Load"), attrs.end()) << trace;
  // The trace was cut to the newest dump above, so this repeats the check of the polling loop on
  // that dump alone.
  EXPECT_TRUE(load_dumped(trace)) << trace;
}


// NodeNameList and ActivePeerDomain are the daemon's: it answers them itself
// (from NodeIDs, from its domain) and never asks the manager, which would
// refuse them as attributes it does not have.
TEST(TavdManagers, TheDaemonsOwnAttributesAreAnsweredWithoutAskingTheManager) {
  RmNode rm("resource r1 81\n", {}, "", "rmdefs-nodeids");
  rm.start();
  if (IsSkipped() || HasFatalFailure()) return;
  Client c;
  ASSERT_TRUE(c.ok());
  auto hs = enumerate(c.s());
  ASSERT_EQ(hs.size(), 1u) << rm.logs();
  struct Case {
    std::vector<const char*> names;
    std::vector<std::pair<std::string, std::uint32_t>> want;  // name and type, in answer order
  } cases[] = {
      {{"NodeNameList"}, {{"NodeNameList", KZ_CHAR_PTR_ARRAY}}},
      {{"ActivePeerDomain"}, {{"ActivePeerDomain", KZ_CHAR_PTR}}},
      {{"Port", "NodeNameList", "ActivePeerDomain"},
       {{"Port", KZ_INT32}, {"NodeNameList", KZ_CHAR_PTR_ARRAY}, {"ActivePeerDomain", KZ_CHAR_PTR}}},
      {{"NodeIDs", "NodeNameList"}, {{"NodeIDs", KZ_UINT64_ARRAY}, {"NodeNameList", KZ_CHAR_PTR_ARRAY}}},
  };
  // Each query is compared as a whole: the names, their types and their order must be those asked
  // for, even where one query mixes Port from the manager with attributes the daemon fills in.
  for (const Case& k : cases) {
    std::string what;
    for (const char* n : k.names) what += std::string(n) + " ";
    mc_query_rsp_t* q = nullptr;
    // The interface takes the names as char** although it is given constant strings here, hence
    // the cast. The vector keeps the array alive during the call.
    ASSERT_EQ(mc_query_p_handle_bp(c.s(), &q, &hs[0], const_cast<char**>(k.names.data()),
                                   static_cast<std::uint32_t>(k.names.size())),
              0)
        << what;
    EXPECT_EQ(q->mc_error.mc_errnum, 0u) << what << (q->mc_error.mc_error_msg ? q->mc_error.mc_error_msg : "");
    std::vector<std::pair<std::string, std::uint32_t>> got;
    for (std::uint32_t i = 0; i < q->mc_attr_count; ++i)
      got.emplace_back(q->mc_attrs[i].mc_at_name, static_cast<std::uint32_t>(q->mc_attrs[i].mc_at_dtype));
    EXPECT_EQ(got, k.want) << what;
    mc_free_response(q);
  }
  // Checked once after all the queries, so a single request for an attribute the manager does not
  // have, in any of the cases, would be noticed.
  EXPECT_EQ(rm.count_in_log("does not have"), 0) << rm.rm_log();
}

}  // namespace
