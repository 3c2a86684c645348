// Guards how the framework test manager ends under the subsystem controller
// while the monitoring daemon has a request of it in flight: a normal stop
// answers the request and ends with exit status 0; a forced stop ends at once
// with 0; a cancel ends at once with 128 + SIGTERM. Every wait is bounded.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/kz_mc/mc_cmds.h"
#include "platform/opctl/opctl_admin.h"
#include "tests/rmf_testmgr/fw_node.h"

namespace {

using namespace std::chrono_literals;

double slow(mc_sess_hndl_t s, std::uint32_t ms, std::uint32_t* err) {
  auto* in = static_cast<kz_structured_data_t*>(std::calloc(1, KZ_SD_SIZE(1)));
  in->count = 1;
  in->elements[0].type = KZ_UINT32;
  in->elements[0].value.val_uint32 = ms;
  mc_action_rsp_t* r = nullptr;
  std::uint32_t n = 0;
  double v = -1;
  *err = 0xFFFFFFFF;
  if (mc_invoke_class_action_bp(s, &r, &n, "ZEQ.TestWidget", "Slow", in) == 0 && n) {
    *err = r[0].mc_error.mc_errnum;
    if (!*err && r[0].mc_data && r[0].mc_data->count) v = r[0].mc_data->elements[0].value.val_uint32;
    mc_free_response(r);
  }
  std::free(in);
  return v;
}

struct Case {
  const char* how;       // opctl stop options
  const char* ended;     // the controller's log line
  bool answered;         // the request in flight got its answer
};

class Stops : public ::testing::TestWithParam<Case> {};

TEST_P(Stops, EndsWithItsStatusWhileARequestIsInFlight) {
  const Case& c = GetParam();
  rmftest::FwNode fw;
  fw.start();
  if (IsSkipped() || HasFatalFailure()) return;
  opctl::SubsystemDef def;
  def.name = "TestFW";
  def.path = tavdtest::bin("rmf_testmgrd");
  def.env = "KZ_TAV_VAR_DIR=" + fw.node().var() + " KZ_CFG_DIR=" + fw.node().var() + "/cfg RMF_TESTMGR_EVENTS=" +
            fw.node().var() + "/../ctl_events";
  ASSERT_EQ(opctl::define_subsystem(def), 0);
  ASSERT_GT(opctlstrt("", "TestFW", "", "", 0, 0), 0);
  ASSERT_TRUE(fw.waitFor([&] { return fw.managerPid() > 0; }, 10s)) << fw.node().controller().log();
  rmftest::Session c1;
  ASSERT_TRUE(c1.ok());
  std::uint32_t err = 0;
  ASSERT_EQ(slow(c1.s(), 1, &err), 1) << "the controller's manager did not serve\n" << fw.node().logs();
  std::atomic<double> got{-2};
  std::atomic<std::uint32_t> got_err{0};
  std::thread t([&] {
    std::uint32_t e = 0;
    got = slow(c1.s(), 2000, &e);
    got_err = e;
  });
  std::this_thread::sleep_for(400ms);
  auto t0 = std::chrono::steady_clock::now();
  fw.node().opctl(std::string("stop TestFW ") + c.how);
  t.join();
  ASSERT_TRUE(fw.waitFor([&] { return fw.node().controller().log().find(c.ended) != std::string::npos; }, 15s))
      << fw.node().controller().log();
  if (c.answered) {
    EXPECT_EQ(got.load(), 2000) << "the request in flight was not answered";
  } else {
    EXPECT_NE(got_err.load(), 0u) << "an abandoned request was answered as if it ran";
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 1900ms) << "the stop waited for the request";
  }
}

INSTANTIATE_TEST_SUITE_P(Framework, Stops,
                         ::testing::Values(Case{"", "ended with exit status 0", true},
                                           Case{"-f", "ended with exit status 0", false},
                                           Case{"-c", "ended with exit status 143", false}));

}  // namespace
