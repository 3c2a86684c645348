// A start of a propagation always has a run of its own. A driver whose run
// is over may still be on its last steps (fetching a configuration, freeing
// its table) when the next start comes, as an online request does right
// after an automatic start ended: the start waits for it and runs a new
// driver with all its parameters. Left to the old driver, the starter would
// read the old run's outcome and a table that run freed.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "domainmgrd/peerdomain/propagation/propagation.h"
#include "tests/domainmgrd/support/dmg_trace_capture.h"

namespace dmg {

struct PropagationTestAccess {
  static void setLocalRow(Propagation& p, PropagTableEntry* r) { p.local_ = r; }
  static void setDriver(Propagation& p, std::unique_ptr<PropagationThread> d) { p.driver_ = std::move(d); }
};

}  // namespace dmg

namespace {

using namespace dmg;

constexpr std::uint64_t kLocal = 0x1111;

// An automatic start's driver on its last steps: its run ended complete and
// active is clear, but the thread waits until released.
class EndingDriver : public PropagationThread {
 public:
  explicit EndingDriver(Propagation* p) : p_(p) {}
  ~EndingDriver() override { release(); }
  void release() {
    std::lock_guard<std::mutex> g(mu_);
    released_ = true;
    cv_.notify_all();
  }

 protected:
  void run(void*) override {
    p_->finishRun();
    p_->setPropagationComplete();
    p_->setActiveFlag(false);
    std::unique_lock<std::mutex> g(mu_);
    cv_.wait(g, [this] { return released_; });
  }

 private:
  Propagation* p_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
};

TEST(PropagationStart, AStartWhileTheLastDriverEndsRunsADriverOfItsOwn) {
  dmgtest::TraceCapture trace;
  Propagation p(nullptr, kLocal);
  p.setLatestVersion(5);
  p.lock();
  p.updateNodeConfig(kLocal, 5, 0, false, {"10.0.0.1"});
  PropagTableEntry* local = p.findRow(kLocal);
  local->state = PROPAG_DONE;
  PropagationTestAccess::setLocalRow(p, local);
  p.unlock();
  auto ending = std::make_unique<EndingDriver>(&p);
  EndingDriver* old = ending.get();
  old->setParms(&p);
  old->start(nullptr);
  PropagationTestAccess::setDriver(p, std::move(ending));
  while (p.isActive() || !p.isPropagationComplete()) std::this_thread::sleep_for(std::chrono::milliseconds(1));

  // The online request: its own criteria, and the table kept for it to read.
  auto started = std::async(std::launch::async, [&] { p.startPropagation(PROPAG_END_ALL, 30, PROPAG_OP_WAIT, 0, 1, 0); });
  bool returnedAtOnce = started.wait_for(std::chrono::milliseconds(300)) == std::future_status::ready;
  bool activeAtReturn = p.isActive();
  old->release();
  started.get();
  p.waitCompletion();

  EXPECT_FALSE(returnedAtOnce && !activeAtReturn) << "the start returned with no run of its own";
  EXPECT_TRUE(p.keepTable()) << "the start's keep-table flag was not taken";
  EXPECT_FALSE(p.table().empty());
  EXPECT_NE(trace.text().find("propagation of  ends"), std::string::npos) << "no driver ran for the start";
}

// The online request reads the table its run kept, then frees it. Another
// node's start answered in between may begin a run on that table (a peer
// whose request carries the propagate flag): the free leaves the rows to
// that run, which walks them, and which frees them at its own end.
TEST(PropagationStart, ATableARunIsActiveOnIsNotFreedUnderIt) {
  Propagation p(nullptr, kLocal);
  p.lock();
  p.updateNodeConfig(kLocal, 5, 0, false, {"10.0.0.1"});
  p.updateNodeConfig(0x2222, 5, 0, false, {"10.0.0.2"});
  p.unlock();
  p.setActiveFlag(true);
  p.freePropagTable();
  EXPECT_EQ(p.table().size(), 2u) << "the rows of an active run were freed";
  p.setActiveFlag(false);
  p.freePropagTable();
  EXPECT_TRUE(p.table().empty());
}

}  // namespace
