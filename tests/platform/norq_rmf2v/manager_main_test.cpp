// Guards the start-up every manager shares, on real manager programs in a
// private tree: a second instance stops before it touches anything and says
// why (the lock is held, by which process), each part of the report on its
// own line; "-s" stops the running one, is harmless when none runs, refuses a
// lock file that is a symbolic link and anything after it; no other argument
// is read.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/norq_rmf2v/rm_lock_file.h"
#include "support/command_run.h"
#include "support/tool_process.h"
#include "tests/platform/kz_cu/temp_dir.h"

namespace {

using namespace std::chrono_literals;

class ManagerMain : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.path() + "/cfg");
    env_ = {{"KZ_TAV_VAR_DIR", dir_.path()}, {"KZ_CFG_DIR", dir_.path() + "/cfg"}};
    // The lock file's place, as the framework sees it in this tree.
    ::setenv("KZ_TAV_VAR_DIR", dir_.path().c_str(), 1);
  }
  std::string program() const { return std::string(GetParam()); }
  std::string manager() const { return program() == "proberd" ? "ZEQ.Prober" : "TestFW"; }
  bool lockHeld(std::chrono::milliseconds limit) {
    std::string why;
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;
         std::this_thread::sleep_for(20ms))
      if (norq_rmf2v::RMLockFile::holder(manager(), &why) > 0) return true;
    return false;
  }

  kz::test::TempDir dir_;
  std::map<std::string, std::string> env_;
};

TEST_P(ManagerMain, ASecondInstanceSaysTheLockIsHeldByTheFirst) {
  ToolProcess first(program(), {}, env_);
  ASSERT_TRUE(lockHeld(10s)) << program() << " did not take its lock\n" << first.errors();
  cmdrun::Result second = cmdrun::run(program(), {}, env_);
  EXPECT_EQ(second.status, 1);
  const std::string& e = second.err;
  EXPECT_EQ(e.rfind("Cannot start resource manager " + manager() + " due to exception ", 0), 0u) << e;
  EXPECT_NE(e.find("holds the lock file " + norq_rmf2v::RMLockFile::path(manager())), std::string::npos) << e;
  EXPECT_NE(e.find("another instance of " + manager() + " (process "), std::string::npos) << e;
  EXPECT_NE(e.find("see trace fileerror code = 11\n"), std::string::npos) << "the error code runs on\n" << e;
  EXPECT_NE(e.find("\n  Message=2610-411 "), std::string::npos) << e;
  EXPECT_EQ(e.back(), '\n') << e;
  EXPECT_EQ(first.exit_status(0), -1) << "the first instance runs on";

  cmdrun::Result stop = cmdrun::run(program(), {"-s"}, env_);
  EXPECT_EQ(stop.status, 0) << stop.err;
  EXPECT_EQ(first.exit_status(20000), 0) << "a stop from a shell is a normal stop\n" << first.errors();
  EXPECT_EQ(cmdrun::run(program(), {"-s"}, env_).status, 0) << "none runs: nothing to do";
}

TEST_P(ManagerMain, TheStopCommandRefusesALinkedLockFileAndExtraArguments) {
  std::string lock = norq_rmf2v::RMLockFile::path(manager());
  std::filesystem::create_directories(std::filesystem::path(lock).parent_path());
  dir_.write("elsewhere", "");
  std::filesystem::create_symlink(dir_.file("elsewhere"), lock);
  cmdrun::Result linked = cmdrun::run(program(), {"-s"}, env_);
  EXPECT_EQ(linked.status, 1);
  EXPECT_NE(linked.err.find("cannot be opened"), std::string::npos) << linked.err;
  // Nor does a manager start over such a file.
  cmdrun::Result start = cmdrun::run(program(), {}, env_);
  EXPECT_EQ(start.status, 1);
  EXPECT_NE(start.err.find("cannot be opened"), std::string::npos) << start.err;

  cmdrun::Result extra = cmdrun::run(program(), {"-s", "now"}, env_);
  EXPECT_EQ(extra.status, 1);
  EXPECT_NE(extra.err.find("usage: "), std::string::npos) << extra.err;
}

// A manager reads no argument but the stop command's: it starts with any other.
TEST_P(ManagerMain, OtherArgumentsAreNotRead) {
  ToolProcess run(program(), {"-x", "extra"}, env_);
  ASSERT_TRUE(lockHeld(10s)) << program() << " -x did not start\n" << run.errors();
  EXPECT_EQ(cmdrun::run(program(), {"-s"}, env_).status, 0);
  EXPECT_EQ(run.exit_status(20000), 0) << run.errors();
}

INSTANTIATE_TEST_SUITE_P(Managers, ManagerMain, ::testing::Values("rmf_testmgrd", "proberd"));

}  // namespace
