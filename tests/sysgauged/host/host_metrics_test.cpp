// The host's metrics as a client of the monitoring daemon reads them: load,
// memory, swap, users and up time agree with the kernel's files and
// commands; the processor shares of a query agree with /proc/stat over the
// same interval; two monitors and queries at once each get sound values.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "tests/sysgauged/support/sysgauge_node.h"

namespace {

using namespace sgtest;

// Reads the host's metrics through client sessions and compares them with the kernel's own figures
// taken in the same test. The map returned here is keyed by attribute name, but its values still
// point into the response handed back through keep, so callers free that response once they are
// done with the map; a failed call gives an empty map. Expected processor shares are worked out
// from two readings of /proc/stat. The last test has no such reference and checks only that events
// and queries arrive without errors and within 0 to 100.
std::map<std::string, mc_attribute_t> query(mc_sess_hndl_t s, const kz_resource_handle_t& h,
                                            std::vector<const char*> names, mc_query_rsp_t** keep,
                                            std::uint32_t* error = nullptr) {
  std::map<std::string, mc_attribute_t> out;
  *keep = nullptr;
  if (mc_query_d_handle_bp(s, keep, &h, names.data(), static_cast<std::uint32_t>(names.size())) != 0) return out;
  if (error) *error = (*keep)->mc_error.mc_errnum;
  for (std::uint32_t i = 0; i < (*keep)->mc_attr_count; ++i) out[(*keep)->mc_attrs[i].mc_at_name] = (*keep)->mc_attrs[i];
  return out;
}

long long meminfo_kib(const std::string& key) {
  std::ifstream in("/proc/meminfo");
  std::string k, unit;
  long long v;
  while (in >> k >> v >> unit)
    if (k == key + ":") return v;
  return -1;
}

struct Cpu {
  unsigned long long idle = 0, user = 0, kernel = 0, wait = 0;
};
// The first line of /proc/stat sums all processors, with fields in the order user, nice, system,
// idle, iowait, irq, softirq, steal. Nice time counts as user, and the interrupt and steal times
// as kernel. For "cpu 10 2 5 80 1 0 1 1" that gives idle 80, user 12, kernel 7 and wait 1.
Cpu proc_stat() {
  std::ifstream in("/proc/stat");
  std::string cpu;
  unsigned long long f[8] = {};
  in >> cpu;
  for (auto& x : f) in >> x;
  return Cpu{f[3], f[0] + f[1], f[2] + f[5] + f[6] + f[7], f[4]};
}
// Needs b to be the later reading, since the unsigned differences would wrap otherwise. Growth of
// 150 idle, 40 user, 10 kernel and 0 wait makes t 200 and the shares 75, 20, 5 and 0.
std::map<std::string, double> shares(const Cpu& a, const Cpu& b) {
  double di = static_cast<double>(b.idle - a.idle), du = static_cast<double>(b.user - a.user),
         dk = static_cast<double>(b.kernel - a.kernel), dw = static_cast<double>(b.wait - a.wait);
  double t = di + du + dk + dw;
  // Two readings within the same tick would divide by zero; they count as all idle.
  if (t == 0) return {{"PctTotalTimeIdle", 100}, {"PctTotalTimeUser", 0}, {"PctTotalTimeKernel", 0}, {"PctTotalTimeWait", 0}};
  return {{"PctTotalTimeIdle", di * 100 / t},
          {"PctTotalTimeUser", du * 100 / t},
          {"PctTotalTimeKernel", dk * 100 / t},
          {"PctTotalTimeWait", dw * 100 / t}};
}

class HostMetrics : public ::testing::Test {
 protected:
  void SetUp() override {
    n_.start();
    // A fatal failure inside start() only ends start() itself, so it has to be checked here before
    // a client is made.
    if (IsSkipped() || HasFatalFailure()) return;
    client_ = std::make_unique<Client>();
    ASSERT_TRUE(client_->ok());
    auto hs = enumerate(client_->s(), "ZEQ.Host");
    ASSERT_EQ(hs.size(), 1u) << n_.logs();
    h_ = hs[0];
  }
  Client& c() { return *client_; }
  SysgaugeNode n_;
  std::unique_ptr<Client> client_;  // after the node: it finds the node's daemon
  kz_resource_handle_t h_{};
};

TEST_F(HostMetrics, LoadMemorySwapUsersAndUpTimeAgreeWithTheKernel) {
  if (HasFatalFailure()) return;
  mc_query_rsp_t* r = nullptr;
  std::uint32_t err = 0;
  auto v = query(c().s(), h_,
                 {"LoadAverage", "TotalPgSpSize", "TotalPgSpFree", "PctTotalPgSpUsed", "PctTotalPgSpFree",
                  "PctRealMemFree", "NumUsers", "UpTime", "ActiveMgtScopes"},
                 &r, &err);
  ASSERT_EQ(err, 0u) << (r && r->mc_error.mc_error_msg ? r->mc_error.mc_error_msg : "") << n_.logs();
  ASSERT_EQ(v.size(), 9u) << n_.logs();
  std::ifstream la("/proc/loadavg");
  double l1, l5, l15;
  la >> l1 >> l5 >> l15;
  ASSERT_EQ(v["LoadAverage"].mc_at_dtype, KZ_FLOAT64_ARRAY);
  const kz_array_t* a = v["LoadAverage"].mc_at_value.ptr_array;
  ASSERT_EQ(a->count, 3u);
  // The margins shrink from the 1-minute to the 15-minute average, because the shorter one moves
  // faster between the two readings.
  EXPECT_NEAR(a->elements[0].val_float64, l1, 1.0);
  EXPECT_NEAR(a->elements[1].val_float64, l5, 0.5);
  EXPECT_NEAR(a->elements[2].val_float64, l15, 0.2);
  long long swapTotal = meminfo_kib("SwapTotal"), swapFree = meminfo_kib("SwapFree");
  EXPECT_EQ(v["TotalPgSpSize"].mc_at_value.val_int64, swapTotal) << "KiB, as free -k";
  // The added 1 keeps the margin above zero on a host without swap.
  EXPECT_NEAR(static_cast<double>(v["TotalPgSpFree"].mc_at_value.val_int64), static_cast<double>(swapFree),
              swapTotal * 0.02 + 1);
  // Without swap both percentages are 0, so they do not add up to 100 as they do otherwise.
  if (swapTotal == 0) {
    EXPECT_EQ(v["PctTotalPgSpUsed"].mc_at_value.val_float64, 0.0);
    EXPECT_EQ(v["PctTotalPgSpFree"].mc_at_value.val_float64, 0.0);
  } else {
    EXPECT_NEAR(v["PctTotalPgSpUsed"].mc_at_value.val_float64 + v["PctTotalPgSpFree"].mc_at_value.val_float64, 100.0,
                1e-6);
  }
  // The metric is a whole number while this value has a fraction, so the margin of 3 also takes in
  // the rounding.
  double memFree = meminfo_kib("MemFree") * 100.0 / meminfo_kib("MemTotal");
  EXPECT_NEAR(static_cast<double>(v["PctRealMemFree"].mc_at_value.val_int64), memFree, 3.0);
  auto who = testctl::run("who | wc -l");
  EXPECT_EQ(v["NumUsers"].mc_at_value.val_uint32, static_cast<std::uint32_t>(std::atoi(who.out.c_str())))
      << "the sessions who lists";
  std::ifstream up("/proc/uptime");
  double uptime = 0;
  up >> uptime;
  EXPECT_NEAR(static_cast<double>(v["UpTime"].mc_at_value.val_int64), uptime, 3.0);
  EXPECT_EQ(v["ActiveMgtScopes"].mc_at_value.val_uint32, 1u) << "no peer or management domain";
  mc_free_response(r);
}

TEST_F(HostMetrics, ProcessorSharesOfAQueryAreThoseOfProcStatOverItsInterval) {
  if (HasFatalFailure()) return;
  std::vector<const char*> cpu = {"PctTotalTimeIdle", "PctTotalTimeUser", "PctTotalTimeKernel", "PctTotalTimeWait"};
  mc_query_rsp_t* r = nullptr;
  // The values of this query are not used: it makes the manager take a sample, and reading
  // /proc/stat straight after it starts both intervals at nearly the same moment.
  query(c().s(), h_, cpu, &r);
  Cpu before = proc_stat();
  mc_free_response(r);
  // Some work of this process in between, so the interval is not all idle.
  std::atomic<bool> stop{false};
  std::thread burn([&] {
    // Being volatile, x must really be read and written on each turn, so the loop cannot be
    // optimised away.
    volatile double x = 0;
    while (!stop) x = x + std::sqrt(x + 1.0);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  stop = true;
  burn.join();
  // Read just before the second query, so that the two intervals also end close together; the
  // margin of 5 points covers what difference is left.
  Cpu after = proc_stat();
  std::uint32_t err = 0;
  auto v = query(c().s(), h_, cpu, &r, &err);
  ASSERT_EQ(err, 0u) << n_.logs();
  auto want = shares(before, after);
  double sum = 0;
  for (const char* name : cpu) {
    ASSERT_EQ(v.count(name), 1u) << name << n_.logs();
    double got = v[name].mc_at_value.val_float64;
    sum += got;
    EXPECT_NEAR(got, want[name], 5.0) << name;
  }
  // Much tighter than the margin above, because four shares of one interval must add up to 100
  // whatever that interval was.
  EXPECT_NEAR(sum, 100.0, 0.01);
  mc_free_response(r);
}

TEST_F(HostMetrics, TwoMonitorsAndQueriesAtOnceEachGetSoundValues) {
  if (HasFatalFailure()) return;
  Client a, b;
  ASSERT_TRUE(a.ok() && b.ok());
  a.dispatch();
  b.dispatch();
  Events idle, user;
  // Returns 0 both when the call fails and when the response carries an error, so callers have a
  // single value to test. The events go to the collector passed as ev.
  auto reg = [&](Client& cl, const char* expr, Events* ev) {
    mc_reg_rsp_t* r = nullptr;
    std::uint32_t id = 0;
    if (mc_reg_event_handle_bp(cl.s(), &r, MC_REG_OPTS_IMMED_EVAL, &h_, nullptr, 0, expr, nullptr, Events::cb, ev) == 0) {
      id = r->mc_error.mc_errnum ? 0 : r->mc_registration_id;
      mc_free_response(r);
    }
    return id;
  };
  ASSERT_NE(reg(a, "PctTotalTimeIdle != PctTotalTimeIdle@P", &idle), 0u) << n_.logs();
  ASSERT_NE(reg(b, "PctTotalTimeUser != PctTotalTimeUser@P", &user), 0u) << n_.logs();
  // A third client queries all the while.
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0}, queries{0};
  std::thread q([&] {
    // The thread opens a session of its own, so its queries do not share one with either monitor.
    Client cl;
    while (!stop) {
      mc_query_rsp_t* r = nullptr;
      std::uint32_t err = 0;
      auto v = query(cl.s(), h_, {"PctTotalTimeKernel", "PctTotalTimeWait"}, &r, &err);
      if (err || v.size() != 2) ++bad;
      // The range test is written as a negated "inside", so a value that is not a number counts as
      // bad too.
      for (auto& [k, x] : v)
        if (!(x.mc_at_value.val_float64 >= 0 && x.mc_at_value.val_float64 <= 100)) ++bad;
      mc_free_response(r);
      ++queries;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
  });
  // The waits run one after the other, up to 30 seconds each, and the second is skipped if the
  // first fails.
  bool got = idle.wait_for(3, std::chrono::seconds(30)) && user.wait_for(3, std::chrono::seconds(30));
  // The thread is stopped and joined before the assertion, which returns from the test on failure;
  // destroying a thread still joinable would end the whole program.
  stop = true;
  q.join();
  ASSERT_TRUE(got) << "events: idle " << idle.size() << ", user " << user.size() << "\n" << n_.logs();
  EXPECT_EQ(bad.load(), 0) << "of " << queries.load() << " queries";
  // With a pause of 200 ms after each, eleven queries span at least 2 seconds, so a good number of
  // them ran beside the monitors.
  EXPECT_GT(queries.load(), 10);
  for (auto* ev : {&idle, &user})
    for (auto& e : ev->all()) {
      EXPECT_EQ(e.error, 0u);
      EXPECT_GE(e.number, 0.0);
      EXPECT_LE(e.number, 100.0);
    }
}

}  // namespace
