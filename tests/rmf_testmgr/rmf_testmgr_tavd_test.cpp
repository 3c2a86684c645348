// The framework test manager as an administrator meets it: the monitoring
// daemon starts it on demand and answers through it, from several client
// sessions at once, every kind of request its classes serve; events follow
// values the manager samples or raises on a timed operation; its resources
// survive its restart; a normal stop while a request is in flight still
// answers it; and when the daemon restarts, the manager hears of the loss and
// of the new connection and serves requests again.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/kz_mc/mc.h"
#include "platform/kz_mc/mc_cmds.h"
#include "platform/kz_mc/mc_events.h"
#include "platform/kz_mc/mc_qdef.h"
#include "tests/rmf_testmgr/fw_node.h"

namespace {

using namespace std::chrono_literals;
using rmftest::FwNode;
using rmftest::Session;
constexpr const char* kGadget = "ZEQ.TestGadget";
constexpr const char* kWidget = "ZEQ.TestWidget";

std::vector<kz_resource_handle_t> enumerate(mc_sess_hndl_t s, const char* select = nullptr, std::uint32_t* err = nullptr) {
  if (err) *err = 0xFFFFFFFF;  // stays when the call itself fails
  return tavdtest::enumerate_handles(s, kGadget, select, err);
}

// Defines a gadget; its handle, *err the answer's error.
kz_resource_handle_t define(mc_sess_hndl_t s, const char* name, std::uint32_t size, std::uint32_t* err = nullptr) {
  // A null name leaves the Name attribute out altogether, so the request carries one attribute
  // instead of two and the manager's refusal of an incomplete define can be tested.
  std::vector<mc_attribute_t> a;
  if (name) {
    mc_attribute_t n{const_cast<char*>("Name"), 0, KZ_CHAR_PTR, {}};
    n.mc_at_value.ptr_char = const_cast<char*>(name);
    a.push_back(n);
  }
  mc_attribute_t z{const_cast<char*>("Size"), 0, KZ_UINT32, {}};
  z.mc_at_value.val_uint32 = size;
  a.push_back(z);
  mc_define_rsrc_rsp_t* r = nullptr;
  kz_resource_handle_t h{};
  if (err) *err = 0xFFFFFFFF;
  // Two layers can fail. A non-zero return leaves no response to read, so *err keeps 0xFFFFFFFF
  // and the handle stays zeroed; otherwise the manager's verdict is in the response, which is read
  // before it is freed.
  if (mc_define_resource_bp(s, &r, kGadget, a.data(), static_cast<std::uint32_t>(a.size()), nullptr) == 0) {
    if (err) *err = r->mc_error.mc_errnum;
    h = r->mc_rsrc_hndl;
    mc_free_response(r);
  }
  return h;
}

// One attribute of a resource as a number (persistent or dynamic).
bool attr(mc_sess_hndl_t s, const kz_resource_handle_t& h, const char* name, bool dynamic, double* out,
          std::string* text = nullptr) {
  mc_query_rsp_t* r = nullptr;
  const char* names[] = {name};
  int rc = dynamic ? mc_query_d_handle_bp(s, &r, &h, names, 1) : mc_query_p_handle_bp(s, &r, &h, names, 1);
  if (rc != 0) return false;
  bool ok = r->mc_error.mc_errnum == 0 && r->mc_attr_count == 1;
  if (ok) {
    const mc_attribute_t& a = r->mc_attrs[0];
    // Numbers are widened to double so that one out parameter serves each numeric type. A string
    // goes to *text only, copied before the response is freed, and leaves *out as it was; a type
    // not listed turns the result into false.
    switch (a.mc_at_dtype) {
      case KZ_INT32: *out = a.mc_at_value.val_int32; break;
      case KZ_UINT32: *out = a.mc_at_value.val_uint32; break;
      case KZ_UINT64: *out = static_cast<double>(a.mc_at_value.val_uint64); break;
      case KZ_CHAR_PTR: if (text) *text = a.mc_at_value.ptr_char ? a.mc_at_value.ptr_char : ""; break;
      default: ok = false;
    }
  }
  mc_free_response(r);
  return ok;
}

// Sets whichever attribute the name gives, not just Size. For KZ_CHAR_PTR v is ignored and the
// string "x" is sent, which is enough to try a write on Serial. Returns 0 when the value was set
// and 0xFFFFFFFF when the call itself failed.
std::uint32_t set_size(mc_sess_hndl_t s, const kz_resource_handle_t& h, const char* name, kz_data_type_t t,
                       std::uint32_t v) {
  mc_attribute_t a{const_cast<char*>(name), 0, t, {}};
  if (t == KZ_CHAR_PTR) a.mc_at_value.ptr_char = const_cast<char*>("x");
  else a.mc_at_value.val_uint32 = v;
  mc_set_rsp_t* r = nullptr;
  if (mc_set_handle_bp(s, &r, &h, &a, 1) != 0) return 0xFFFFFFFF;
  // An error for the whole request wins over one for the attribute. With mc_errnum 0 and one entry
  // in mc_err_attrs, that entry's code is returned, so a refused attribute is not mistaken for
  // success.
  std::uint32_t e = r->mc_error.mc_errnum ? r->mc_error.mc_errnum
                                          : (r->mc_err_attr_count ? r->mc_err_attrs[0].mc_errnum : 0);
  mc_free_response(r);
  return e;
}

// A class action's first result field as a number; -1 when it failed.
double class_action(mc_sess_hndl_t s, const char* cls, const char* action, std::uint32_t millis = 0,
                    std::uint32_t* err = nullptr) {
  auto* in = static_cast<kz_structured_data_t*>(std::calloc(1, KZ_SD_SIZE(1)));
  in->count = 1;
  in->elements[0].type = KZ_UINT32;
  in->elements[0].value.val_uint32 = millis;
  mc_action_rsp_t* r = nullptr;
  std::uint32_t n = 0;
  double v = -1;
  // Zero millis sends no input block at all, which millis_of() in the widget also reads as 0. An
  // error or a missing response element leaves -1, success without data gives 0 (Later), and
  // success with data gives its first element (Slow with 1500 gives 1500).
  if (mc_invoke_class_action_bp(s, &r, &n, cls, action, millis ? in : nullptr) == 0) {
    if (err) *err = n ? r[0].mc_error.mc_errnum : 0;
    if (n && r[0].mc_error.mc_errnum == 0 && r[0].mc_data && r[0].mc_data->count) {
      const kz_sd_element_t& e = r[0].mc_data->elements[0];
      v = e.type == KZ_UINT32 ? e.value.val_uint32 : static_cast<double>(e.value.val_uint64);
    } else if (n && r[0].mc_error.mc_errnum == 0) {
      v = 0;
    }
    mc_free_response(r);
  }
  std::free(in);
  return v;
}

// Collects one value for each event delivered. The mutex lets the callback append while the test
// thread polls size().
struct Events {
  std::mutex m;
  std::vector<double> values;
  static void cb(mc_sess_hndl_t, mc_event_2_t* e, void* arg) {
    auto* self = static_cast<Events*>(arg);
    double v = 0;
    if (e->mc_attr_count) {
      const mc_attribute_t& a = e->mc_attrs[0];
      v = a.mc_at_dtype == KZ_INT32 ? a.mc_at_value.val_int32 : a.mc_at_value.val_uint32;
    }
    // The value is copied out of the event before this frees it. An event without attributes still
    // records 0, so size() counts it.
    mc_free_response(e);
    std::lock_guard<std::mutex> lock(self->m);
    self->values.push_back(v);
  }
  size_t size() {
    std::lock_guard<std::mutex> lock(m);
    return values.size();
  }
};

TEST(FrameworkManager, StartedOnDemandAndServesEveryRequestFromSeveralClients) {
  FwNode fw;
  fw.start();
  // start() can skip or fail fatally, but that ends only start() itself; without this check the
  // test would run on without a node.
  if (IsSkipped() || HasFatalFailure()) return;
  Session c;
  ASSERT_TRUE(c.ok());
  std::uint32_t err = 1;
  EXPECT_TRUE(enumerate(c.s(), nullptr, &err).empty());
  EXPECT_EQ(err, 0u) << fw.node().logs() << fw.events();
  EXPECT_EQ(fw.count("started"), 1) << "the daemon did not start the manager on demand";

  kz_resource_handle_t g1 = define(c.s(), "g1", 3, &err);
  EXPECT_EQ(err, 0u);
  define(c.s(), nullptr, 3, &err);
  EXPECT_NE(err, 0u) << "a define without the required Name succeeded";

  // Four clients define at once.
  std::atomic<int> failures{0};
  // Each client opens its own session and only counts failures; the main thread does the judging
  // once all have been joined.
  std::vector<std::thread> clients;
  for (int t = 0; t < 4; ++t)
    clients.emplace_back([&failures, t] {
      Session s;
      if (!s.ok()) return void(++failures);
      for (int i = 0; i < 5; ++i) {
        std::uint32_t e = 1;
        define(s.s(), ("c" + std::to_string(t) + "." + std::to_string(i)).c_str(), 10 + i, &e);
        if (e) ++failures;
      }
    });
  for (auto& t : clients) t.join();
  EXPECT_EQ(failures.load(), 0);
  // g1 plus four clients times five gadgets makes 21. The clients' sizes run from 10 to 14, so
  // only g1 has Size 3.
  EXPECT_EQ(enumerate(c.s()).size(), 21u);
  EXPECT_EQ(enumerate(c.s(), "Size == 3").size(), 1u);

  double v = 0;
  std::string name;
  ASSERT_TRUE(attr(c.s(), g1, "Name", false, &v, &name));
  EXPECT_EQ(name, "g1");
  EXPECT_EQ(set_size(c.s(), g1, "Size", KZ_UINT32, 42), 0u);
  ASSERT_TRUE(attr(c.s(), g1, "Size", false, &v));
  EXPECT_EQ(v, 42);
  EXPECT_NE(set_size(c.s(), g1, "Serial", KZ_CHAR_PTR, 0), 0u) << "a read-only attribute was set";

  ASSERT_TRUE(attr(c.s(), g1, "OpState", true, &v));
  EXPECT_EQ(v, 2);
  mc_rsrc_hndl_rsp_t* r = nullptr;
  ASSERT_EQ(mc_online_bp(c.s(), &r, &g1, nullptr), 0);
  EXPECT_EQ(r->mc_error.mc_errnum, 0u);
  mc_free_response(r);
  // A good answer to the online request is not taken as proof that the state has moved, so OpState
  // is polled until it turns from 2 to 1.
  EXPECT_TRUE(fw.waitFor([&] { return attr(c.s(), g1, "OpState", true, &v) && v == 1; }, 5s));
  ASSERT_EQ(mc_offline_bp(c.s(), &r, 0, &g1, nullptr), 0);
  EXPECT_EQ(r->mc_error.mc_errnum, 0u);
  mc_free_response(r);
  ASSERT_EQ(mc_reset_bp(c.s(), &r, &g1, nullptr), 0);
  EXPECT_EQ(r->mc_error.mc_errnum, 0u);
  mc_free_response(r);

  mc_action_rsp_t* ar = nullptr;
  std::uint32_t n = 0;
  ASSERT_EQ(mc_invoke_action_bp(c.s(), &ar, &n, &g1, "Ping", nullptr), 0);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(ar[0].mc_error.mc_errnum, 0u) << (ar[0].mc_error.mc_error_msg ? ar[0].mc_error.mc_error_msg : "");
  mc_free_response(ar);
  EXPECT_EQ(class_action(c.s(), kGadget, "Count"), 21);

  mc_validate_rsrc_hndl_bp(c.s(), &r, &n, &g1, 1);
  ASSERT_EQ(n, 1u);
  EXPECT_EQ(r[0].mc_error.mc_errnum, 0u);
  mc_free_response(r);

  mc_undefine_rsrc_rsp_t* u = nullptr;
  ASSERT_EQ(mc_undefine_resource_bp(c.s(), &u, &g1, nullptr), 0);
  EXPECT_EQ(u->mc_error.mc_errnum, 0u);
  mc_free_response(u);
  EXPECT_EQ(enumerate(c.s()).size(), 20u);

  // Class attributes.
  mc_class_query_rsp_3_t* q = nullptr;
  const char* names[] = {"Level"};
  ASSERT_EQ(mc_class_query_p_bp(c.s(), &q, &n, kGadget, names, 1), 0);
  ASSERT_GE(n, 1u);
  ASSERT_EQ(q[0].mc_attr_count, 1u);
  // Nothing in this test sets Level, so 5 is what the manager itself supplies.
  EXPECT_EQ(q[0].mc_attrs[0].mc_at_value.val_uint32, 5u);
  mc_free_response(q);
}

TEST(FrameworkManager, EventsFollowSampledAndTimedValues) {
  FwNode fw;
  fw.start();
  if (IsSkipped() || HasFatalFailure()) return;
  Session c;
  ASSERT_TRUE(c.ok());
  c.dispatch();
  std::uint32_t err = 1;
  define(c.s(), "hot", 1, &err);
  ASSERT_EQ(err, 0u) << fw.node().logs();
  Events sampled, timed;
  mc_reg_rsp_t* r = nullptr;
  // The select string limits the registration to the gadget named hot. No request here changes
  // Temperature, so the event has to come from the manager's own samples.
  ASSERT_EQ(mc_reg_event_select_bp(c.s(), &r, 0, kGadget, "Name == \"hot\"", nullptr, 0, "Temperature > 21", nullptr,
                                   Events::cb, &sampled), 0);
  EXPECT_EQ(r->mc_error.mc_errnum, 0u) << (r->mc_error.mc_error_msg ? r->mc_error.mc_error_msg : "");
  mc_free_response(r);
  EXPECT_TRUE(fw.waitFor([&] { return sampled.size() > 0; }, 20s)) << "no event from the monitor's samples";

  // Registration comes before Later because tick() sends its notification only while Ticks is
  // monitored. The counter starts at 0, so the first tick makes it 1 and the expression true.
  ASSERT_EQ(mc_reg_class_event_bp(c.s(), &r, 0, kWidget, nullptr, 0, "Ticks > 0", nullptr, Events::cb, &timed), 0);
  EXPECT_EQ(r->mc_error.mc_errnum, 0u);
  mc_free_response(r);
  EXPECT_EQ(class_action(c.s(), kWidget, "Later", 100), 0);
  EXPECT_TRUE(fw.waitFor([&] { return timed.size() > 0; }, 10s)) << "no event from the timed operation";
}

TEST(FrameworkManager, ResourcesSurviveARestartAndOneInstanceRuns) {
  FwNode fw;
  fw.start();
  if (IsSkipped() || HasFatalFailure()) return;
  Session c;
  ASSERT_TRUE(c.ok());
  std::uint32_t err = 1;
  kz_resource_handle_t keep = define(c.s(), "keep", 7, &err);
  ASSERT_EQ(err, 0u) << fw.node().logs();
  int pid = fw.managerPid();
  ASSERT_GT(pid, 0);
  // A second instance finds the lock held and ends.
  pid_t second = fw.runManager();
  int st = 0;
  ASSERT_EQ(::waitpid(second, &st, 0), second);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 1) << "a second instance ran beside the first";
  ::kill(pid, SIGTERM);
  EXPECT_TRUE(fw.waitFor([&] { return fw.count("stopping 0") == 1; }, 10s)) << fw.events();
  // The next instance must not start while the old one still holds the lock, or it would end as
  // the second one did.
  ASSERT_TRUE(fw.waitFor([&] { return fw.managerPid() == 0; }, 10s));
  // A manager that has gone comes back by announcing itself (here: started
  // by the test; should the daemon start one first, this one finds its lock).
  pid_t again = fw.runManager();
  ASSERT_TRUE(fw.waitFor([&] { return enumerate(c.s()).size() == 1; }, 20s)) << fw.node().logs() << fw.events();
  double v = 0;
  // The handle obtained before the restart is used again, so this checks that both the resource's
  // identity and its Size of 7 were kept.
  EXPECT_TRUE(attr(c.s(), keep, "Size", false, &v));
  EXPECT_EQ(v, 7);
  ::kill(again, SIGTERM);
  ::waitpid(again, &st, 0);
  // Exit status 0 means this instance was serving and stopped normally, 1 that it had found the
  // lock taken by one the daemon started.
  EXPECT_TRUE(WIFEXITED(st) && (WEXITSTATUS(st) == 0 || WEXITSTATUS(st) == 1));
}

TEST(FrameworkManager, ANormalStopAnswersTheRequestInFlight) {
  FwNode fw;
  fw.start();
  if (IsSkipped() || HasFatalFailure()) return;
  Session c;
  ASSERT_TRUE(c.ok());
  // A first short request starts the manager, so that there is a pid to signal. It asks for 1 ms,
  // since 0 would send no input.
  ASSERT_EQ(class_action(c.s(), kWidget, "Slow", 1), 1) << fw.node().logs();
  int pid = fw.managerPid();
  ASSERT_GT(pid, 0);
  std::atomic<double> got{-2};
  std::thread t([&] { got = class_action(c.s(), kWidget, "Slow", 1500); });
  // After 400 ms the request should be inside its 1500 ms sleep, with about 1100 ms left when the
  // signal arrives.
  std::this_thread::sleep_for(400ms);
  ::kill(pid, SIGTERM);
  t.join();
  EXPECT_EQ(got.load(), 1500) << "the request in flight was not answered\n" << fw.events();
  EXPECT_TRUE(fw.waitFor([&] { return fw.count("stopping 0") == 1; }, 10s)) << fw.events();
  EXPECT_TRUE(fw.waitFor([&] { return fw.managerPid() == 0; }, 10s));
}

TEST(FrameworkManager, ADaemonRestartIsReportedAndRequestsResume) {
  FwNode fw;
  fw.start();
  if (IsSkipped() || HasFatalFailure()) return;
  {
    // The session is closed before the daemon stops; the check after the restart uses a new one.
    Session c;
    ASSERT_TRUE(c.ok());
    std::uint32_t err = 1;
    define(c.s(), "d1", 1, &err);
    ASSERT_EQ(err, 0u) << fw.node().logs();
  }
  // Exactly one connection so far makes the later count of at least two proof of a second one.
  ASSERT_EQ(fw.count("connectionChanged 1"), 1) << fw.events();
  fw.node().opctl("stop kztav");
  ASSERT_TRUE(fw.node().wait_for_exit(10s));
  EXPECT_TRUE(fw.waitFor([&] { return fw.count("connectionChanged 0") >= 1; }, 10s)) << fw.events();
  fw.node().start_again();
  if (HasFatalFailure()) return;
  Session c;
  ASSERT_TRUE(c.ok());
  EXPECT_TRUE(fw.waitFor([&] { return enumerate(c.s()).size() == 1; }, 30s)) << fw.node().logs() << fw.events();
  EXPECT_GE(fw.count("connectionChanged 1"), 2) << fw.events();
}

}  // namespace
