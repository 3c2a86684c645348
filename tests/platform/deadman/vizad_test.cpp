// Guards the dead man switch layer: named timers (the reserved "shutdown" one
// included), arming that keeps a watchdog device alive and a disarm that stops it
// with the magic close, module limits, the status text, and drill mode, which ends
// the process instead of the machine. The device is a plain file: no real watchdog.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "platform/deadman/vizad.h"
#include "tests/platform/kz_cu/temp_dir.h"

namespace {

class VizadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    dir_.write("watchdog", "");
    ::setenv("VIZAD_DEVICE", dir_.file("watchdog").c_str(), 1);
    ::setenv("VIZAD_DRILL", "1", 1);
    ASSERT_EQ(vizad_init(), 0);
  }
  std::string status() {
    char buf[2048];
    vizad_status(buf, sizeof buf);
    return buf;
  }
  kz::test::TempDir dir_;
};

TEST_F(VizadTest, TimersOpenByNameOnce) {
  int id = vizad_open("TELVO");
  EXPECT_GT(id, 0);
  EXPECT_EQ(vizad_open("TELVO"), -1) << "a second open of an open timer must fail";
  EXPECT_EQ(vizad_open("shutdown"), 0) << "the reserved timer keeps id 0";
  EXPECT_EQ(vizad_unarm(id), -1) << "a timer that is not armed cannot be disarmed";
  EXPECT_EQ(vizad_close(id), 0);
  EXPECT_EQ(vizad_close(id), -1);
  EXPECT_GT(vizad_open("TELVO"), 0) << "a closed name can be opened again";
  for (int i = 0; i < 20; ++i) vizad_open(("t" + std::to_string(i)).c_str());
  EXPECT_EQ(vizad_open("one-too-many"), -1);
}

TEST_F(VizadTest, ArmKeepsDeviceAliveAndDisarmWritesMagicClose) {
  int id = vizad_open("CLUSTER");
  ASSERT_GT(id, 0);
  EXPECT_EQ(vizad_arm(id, 8000), id);
  EXPECT_EQ(vizad_arm(id, 8000), id);
  std::string dev = dir_.read("watchdog");
  EXPECT_EQ(dev, std::string(2, '\0')) << "each arm of a device without ioctls writes one keep-alive byte";
  EXPECT_EQ(vizad_unarm(id), 0);
  EXPECT_EQ(dir_.read("watchdog"), std::string(2, '\0') + "V") << "a disarm must stop the watchdog with 'V'";
  std::string s = status();
  EXPECT_NE(s.find("num_arm=2, num_unarm=1"), std::string::npos) << s;
  EXPECT_NE(s.find("name=CLUSTER, expiration_ms=8000"), std::string::npos) << s;
  EXPECT_NE(s.find("is_drill=1, module=softdog"), std::string::npos) << s;
}

TEST_F(VizadTest, ModuleLimitsClampExpiration) {
  char previous[32];
  EXPECT_EQ(vizad_change_module("i810-tco", previous, 0), 0);
  EXPECT_STREQ(previous, "softdog");
  EXPECT_EQ(vizad_change_module("no-such-watchdog", nullptr, 0), -1);
  int id = vizad_open("FELK");
  ASSERT_GT(id, 0);
  ASSERT_EQ(vizad_arm(id, 1000), id);
  EXPECT_NE(status().find("       1.800\n"), std::string::npos) << "i810-tco cannot go below 1800 ms:\n" << status();
  ASSERT_EQ(vizad_arm(id, 40000), id);
  EXPECT_NE(status().find("      37.800\n"), std::string::npos) << status();
  EXPECT_EQ(vizad_log_level(5), 2);
  EXPECT_EQ(vizad_log_level(-1), 2);
}

TEST_F(VizadTest, MissingDeviceFailsTheArmNotTheProcess) {
  ::setenv("VIZAD_DEVICE", dir_.file("no-such-device").c_str(), 1);
  ASSERT_EQ(vizad_init(), 0);
  int id = vizad_open("TELVO");
  ASSERT_GT(id, 0);
  EXPECT_EQ(vizad_arm(id, 8000), -1);
}

TEST_F(VizadTest, DrillShutdownEndsTheProcessWithZero) {
  int id = vizad_open("TELVO");
  ASSERT_EQ(vizad_arm(id, 8000), id);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) vizad_shutdown(1, 1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "drill mode must exit, not take the machine down";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(dir_.read("watchdog").back(), 'V') << "the drill disarms the armed timer first";
}

}  // namespace
