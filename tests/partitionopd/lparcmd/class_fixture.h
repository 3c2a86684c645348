// The partition command class over a fake world of managed nodes, with the
// waits shortened and the console's program recorded instead of run.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "partitionopd/lparcmd/lparcmd_defs.h"
#include "partitionopd/lparcmd/lparcmd_rccp.h"
#include "platform/norq_rmf/rm_tree.h"
#include "platform/norq_rmf2v/rm_rmcp.h"
#include "tests/partitionopd/support/fake_link.h"
#include "tests/proberd/support/rm_responses.h"

namespace partoptest {

class TestRmcp : public norq_rmf2v::RMRmcp {
 public:
  // The base is constructed before tree_, so nothing may reach getTree() until this constructor
  // has finished.
  explicit TestRmcp(const std::string& dir) : RMRmcp("ZEQ.PartitionOp", 1, nullptr, 0, 1), tree_(dir.c_str()) {}
  // Cleans up here, while tree_ and the getTree() override still exist; both are gone by the time
  // the base destructor runs.
  ~TestRmcp() override { cleanup(); }
  norq_rmf::RMTree* getTree() override { return &tree_; }

 private:
  norq_rmf::RMTree tree_;
};

struct Notified {
  std::vector<std::string> argv;
  bool waited;
};

class Console : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this has to be a writable array and not a
    // literal.
    char t[] = "/tmp/partop_XXXXXX";
    ASSERT_NE(::mkdtemp(t), nullptr);
    dir = t;
  }
  void TearDown() override {
    // Reset by hand, before the directory goes: left to the fixture's destructor, rmcp would
    // outlive mu and notified, which are declared after it and so destroyed first.
    rmcp.reset();
    std::filesystem::remove_all(dir);
  }
  // Builds the class over `link` (taken) and starts it up.
  void start(std::unique_ptr<FakeLink> l, bool startUp = true) {
    // The raw pointer has to be taken before the move below empties l; from then on the class owns
    // the link and the tests only borrow it.
    link = l.get();
    rmcp = std::make_unique<TestRmcp>(dir);
    LparCmdRccp::Timings t;
    t.startupWait = std::chrono::milliseconds(0);
    t.busyStep = std::chrono::milliseconds(20);
    t.retrieveWait = std::chrono::milliseconds(5);
    // The notification test measures against this gap: it sleeps 60 ms to get past it, then
    // expects two calls in a row to take at least 20 ms.
    t.notifyGap = std::chrono::milliseconds(20);
    t.localRetry = std::chrono::milliseconds(20);
    rccp = new LparCmdRccp(partop::kLparCmdClass, RM_OBJECT_BASIC, rmcp.get(), std::move(l), t,
                           [this](const std::vector<std::string>& argv, bool waited) {
                             std::lock_guard<std::mutex> lock(mu);
                             notified.push_back({argv, waited});
                           });
    rccp->initCmdPrivate();
    if (startUp) {
      // A failed ASSERT returns from start() only, so the calling test goes on.
      ASSERT_TRUE(rccp->startUp(0, nullptr));
    }
  }
  std::vector<Notified> notes() {
    std::lock_guard<std::mutex> lock(mu);
    return notified;
  }
  void clearNotes() {
    std::lock_guard<std::mutex> lock(mu);
    notified.clear();
  }
  // Expects the action to be completed by the time invokeClassAction returns, so it does not suit
  // an action that finishes later.
  std::unique_ptr<rmtesting::Action> act(int id, rmtesting::Sd& input) {
    auto a = std::make_unique<rmtesting::Action>();
    rccp->invokeClassAction(a.get(), id, input.get());
    EXPECT_TRUE(a->completed);
    return a;
  }
  std::string dir;
  std::unique_ptr<TestRmcp> rmcp;
  LparCmdRccp* rccp = nullptr;
  FakeLink* link = nullptr;
  std::mutex mu;
  std::vector<Notified> notified;
};

}  // namespace partoptest
