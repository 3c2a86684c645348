// Guards the thread object: run() gets its argument, an exception that leaves
// run() reaches handleException and the thread ends, syncStop ends a loop that
// waits for it, and the object can be started again after it ended.
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "platform/norq_base/c_runnable.h"

namespace {

class Loop : public norq_base::CRunnable {
 public:
  std::atomic<int> turns{0};
  std::atomic<void*> arg{nullptr};
  std::atomic<bool> thrown{false}, handled{false};

 protected:
  void run(void* a) override {
    arg = a;
    if (thrown) throw std::runtime_error("boom");
    while (!waitForStop(10)) ++turns;
  }
  void handleException(std::exception_ptr) override { handled = true; }
};

TEST(CRunnable, RunsStopsAndRestarts) {
  Loop l;
  int token = 0;
  l.start(&token);
  while (l.turns.load() < 2) std::this_thread::yield();
  EXPECT_TRUE(l.getRunning());
  l.syncStop();
  EXPECT_FALSE(l.getRunning());
  EXPECT_EQ(l.arg.load(), &token);
  l.start(nullptr);
  l.syncStop();
  EXPECT_EQ(l.arg.load(), nullptr);
}

TEST(CRunnable, ExceptionGoesToTheHookAndTheThreadEnds) {
  Loop l;
  l.thrown = true;
  l.start(nullptr);
  l.join();
  EXPECT_TRUE(l.handled);
  EXPECT_FALSE(l.getRunning());
}

}  // namespace
