// Guards the critical-resource protection: the halt mode and error-log entry
// of each method, the dead man switch armed once with the method's mode
// (request 556 "-g 10 -h <mode>"), changed without touching the
// responsiveness again, disarmed (557) when the owners are gone, refused
// requests reported, and the halt handed to the protection hook; without a
// hook the platform's action is taken: inside a PID namespace of its own a
// restart or halt ends that namespace's init by SIGHUP or SIGINT, method 6
// runs the recycle action and 0 and 5 do nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <signal.h>
#include <unistd.h>

#include "domainmgrd/peerdomain/quorum/crit_rsrc.h"
#include "domainmgrd/messages/dmg_errlog.h"
#include "platform/kz_cu/cu_protect.h"
#include "platform/norq_base/c_exception.h"
#include "platform/norq_rmf/rm_errors.h"
#include "support/pid_namespace.h"

namespace {

using namespace dmg;

struct Recorder {
  std::vector<std::string> calls;
  int requestRc = 0, protectRc = 0, responsivenessRc = 0;
  CritRsrcSeams saved = crit_rsrc_seams();
  Recorder() {
    crit_rsrc_seams() = {[this](const char* sub, int code, const char* text) {
                           calls.push_back(std::string(sub) + " " + std::to_string(code) + " '" + text + "'");
                           return requestRc;
                         },
                         [this](bool critical) {
                           calls.push_back(critical ? "critical" : "not critical");
                           return responsivenessRc;
                         },
                         [this](unsigned m) {
                           calls.push_back("protect " + std::to_string(m));
                           return protectRc;
                         }};
  }
  ~Recorder() { crit_rsrc_seams() = saved; }
};

TEST(CritRsrc, EachMethodHasItsHaltModeAndEntry) {
  struct Case {
    unsigned method;
    int mode, entry;
  } cases[] = {{0, 0, -1}, {1, 1, DOMAINMGR_REBOOTOS_ER}, {2, 2, DOMAINMGR_HALTOS_ER}, {3, 3, DOMAINMGR_REBOOTOS_ER},
               {4, 4, DOMAINMGR_HALTOS_ER}, {5, 0, -1}, {6, 5, DOMAINMGR_EXITCS_ER}, {7, 0, -1}};
  for (const Case& c : cases) {
    CritRsrcAction a = critRsrcAction(c.method);
    EXPECT_EQ(a.haltMode, c.mode) << c.method;
    EXPECT_EQ(a.errlogEntry, c.entry) << c.method;
    EXPECT_EQ(a.flushTrace, c.method != 1 && c.method != 2) << c.method;
  }
  EXPECT_EQ(deadManSwitchText(2), "-g 10 -h 2");
}

TEST(CritRsrc, ArmedOnceChangedAndDisarmed) {
  Recorder r;
  int mode = updateCritRsrcProtection(true, 2, 0);
  EXPECT_EQ(mode, 2);
  EXPECT_EQ(r.calls, (std::vector<std::string>{"critical", "kzpulsar 556 '-g 10 -h 2'"}));
  r.calls.clear();
  EXPECT_EQ(updateCritRsrcProtection(true, 2, mode), 2);
  EXPECT_TRUE(r.calls.empty());
  mode = updateCritRsrcProtection(true, 4, mode);
  EXPECT_EQ(mode, 4);
  EXPECT_EQ(r.calls, (std::vector<std::string>{"kzpulsar 556 '-g 10 -h 4'"}));
  r.calls.clear();
  EXPECT_EQ(updateCritRsrcProtection(false, 4, mode), 0);
  EXPECT_EQ(r.calls, (std::vector<std::string>{"kzpulsar 557 ''", "not critical"}));
  r.calls.clear();
  // A method without protection arms nothing; leaving it disarms.
  EXPECT_EQ(updateCritRsrcProtection(true, 5, 0), 0);
  EXPECT_TRUE(r.calls.empty());
  EXPECT_EQ(updateCritRsrcProtection(true, 5, 3), 0);
  EXPECT_EQ(r.calls, (std::vector<std::string>{"kzpulsar 557 ''", "not critical"}));
}

TEST(CritRsrc, ARefusedRequestIsReportedAndTheHaltGoesToTheHook) {
  Recorder r;
  r.requestRc = 3;
  try {
    updateCritRsrcProtection(true, 1, 0);
    ADD_FAILURE() << "a refused request was taken";
  } catch (const norq_base::CErrorException& e) {
    EXPECT_EQ(e.getError()->cu_msg_num, 112);
  }
  // A refused responsiveness change names the group daemon's own result.
  r.requestRc = 0;
  r.responsivenessRc = 17;
  for (bool on : {true, false}) {
    try {
      updateCritRsrcProtection(on, 1, on ? 0 : 1);
      ADD_FAILURE() << "a refused responsiveness change was taken";
    } catch (const norq_rmf::RMOperError& e) {
      char* text = nullptr;
      std::string message = cu_get_errmsg_1(e.getError(), &text) == 0 && text ? text : "";
      cu_rel_errmsg_1(text);
      EXPECT_NE(message.find(on ? "GSController::setOrChangeResponsiveness" : "GSController::changeResponsiveness"),
                std::string::npos)
          << message;
      EXPECT_NE(message.find("17"), std::string::npos) << message;
    }
  }
  r.responsivenessRc = 0;
  r.calls.clear();
  EXPECT_EQ(haltForCritRsrc(6), CritRsrcOutcome::GivenUp);
  EXPECT_EQ(r.calls, (std::vector<std::string>{"protect 6"}));
  if (const char* log = std::getenv("KZ_FFDC_ERRLOG")) {
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_NE(text.find("DOMAINMGR_EXITCS_ER"), std::string::npos) << text;
  }
}

// The critical resources of one loss of quorum are given up once, but an
// action that failed is taken again, and a method without an action leaves
// it to a method raised later; a new loss acts again.
TEST(CritRsrc, GivenUpOncePerLossButTriedUntilItIs) {
  Recorder r;
  CritRsrcRelease loss;
  CritRsrcOutcome o = CritRsrcOutcome::GivenUp;
  // Method 5: nothing to do, nothing given up.
  ASSERT_TRUE(loss.attempt(5, &o));
  EXPECT_EQ(o, CritRsrcOutcome::NoAction);
  EXPECT_FALSE(loss.givenUp());
  // Raised to 1 while the loss lasts: its restart is refused, then taken.
  r.protectRc = -1;
  ASSERT_TRUE(loss.attempt(1, &o));
  EXPECT_EQ(o, CritRsrcOutcome::Failed);
  EXPECT_FALSE(loss.givenUp());
  r.protectRc = 0;
  ASSERT_TRUE(loss.attempt(1, &o));
  EXPECT_EQ(o, CritRsrcOutcome::GivenUp);
  EXPECT_TRUE(loss.givenUp());
  // Seen again (the leader's broadcast): nothing more.
  EXPECT_FALSE(loss.attempt(1, &o));
  EXPECT_EQ(r.calls, (std::vector<std::string>{"protect 5", "protect 1", "protect 1"}));
  // Quorum back, then lost again: a new loss.
  loss.quorumBack();
  ASSERT_TRUE(loss.attempt(2, &o));
  EXPECT_EQ(o, CritRsrcOutcome::GivenUp);
  EXPECT_EQ(r.calls.back(), "protect 2");
}

// The action as a node takes it, in a namespace of its own each time, so
// that no method can take this machine down.
TEST(CritRsrcAction, WithoutAHookTheNodeRestartsHaltsRecyclesOrGoesOn) {
  struct Case {
    unsigned method;
    int init_signal;  // 0: the caller goes on
    int exit;         // what the caller ends with when it goes on
  } cases[] = {{1, SIGHUP, -1}, {2, SIGINT, -1}, {3, SIGHUP, -1}, {4, SIGINT, -1},
               {6, 0, 66}, {5, 0, 10}, {0, 0, 10}};
  for (const Case& c : cases) {
    auto r = hatest::run_in_pid_namespace([&] {
      cu_set_crit_rsrc_recycle_1([] { ::_exit(66); });
      haltForCritRsrc(c.method);
      return 10;
    });
    if (!r.ran) GTEST_SKIP() << r.why;
    EXPECT_EQ(r.init_signal, c.init_signal) << "method " << c.method;
    EXPECT_EQ(r.body_exit, c.exit) << "method " << c.method;
  }
}

}  // namespace
