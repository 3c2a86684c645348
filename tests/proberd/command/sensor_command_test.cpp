// Guards how a sensor's command runs: as its user and no one else (a user that
// does not resolve runs nothing, never as root), with exactly its environment
// entries, no shell, and bounded: past its time limit or its output bound the
// whole process group is killed, children included.
#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "proberd/command/sensor_command.h"

namespace {

using prober::RunLimits;
using prober::RunResult;
using prober::run_sensor_command;

class SensorCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/prober_cmd_XXXXXX";
    ASSERT_NE(::mkdtemp(t), nullptr);
    dir = t;
    // Other users (the sensors' own) must reach the scripts.
    ::chmod(dir.c_str(), 0755);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::string script(const std::string& name, const std::string& body) {
    std::string p = dir + "/" + name;
    std::ofstream(p) << "#!/bin/sh\n" << body;
    ::chmod(p.c_str(), 0755);
    return p;
  }
  std::string dir;
};

TEST_F(SensorCommand, RunsAsItsUserWithExactlyItsEnvironment) {
  if (::geteuid() != 0) GTEST_SKIP() << "running as another user needs root";
  passwd* nobody = ::getpwnam("nobody");
  ASSERT_NE(nobody, nullptr);
  ::setenv("PROBER_TEST_LEAK", "from-the-daemon", 1);
  std::string s = script("who",
                         "id -u; id -g; pwd; echo \"[$SENSOR_SavedData]\"; echo \"[$PROBER_TEST_LEAK]\"; echo $1 $2\n"
                         "tr '\\0' '\\n' < /proc/$$/environ\n");
  RunResult r = run_sensor_command(s + " one  two", "nobody", {"SENSOR_SavedData=x y"}, RunLimits{});
  ASSERT_EQ(r.outcome, RunResult::kExited) << r.error;
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.output, std::to_string(nobody->pw_uid) + "\n" + std::to_string(nobody->pw_gid) + "\n/\n[x y]\n[]\none two\n"
                          "SENSOR_SavedData=x y\n")
      << "the environment given and nothing else";
  ::unsetenv("PROBER_TEST_LEAK");
}

TEST_F(SensorCommand, AUserThatDoesNotResolveRunsNothing) {
  std::string marker = dir + "/ran";
  std::string s = script("touch", "touch " + marker + "\n");
  for (const char* user : {"", "no-such-user-for-prober"}) {
    RunResult r = run_sensor_command(s, user, {}, RunLimits{});
    EXPECT_EQ(r.outcome, RunResult::kNoSuchUser) << user;
  }
  EXPECT_FALSE(std::filesystem::exists(marker)) << "the command must not run as anyone else";
}

TEST_F(SensorCommand, ExitStatusesSignalsAndNoShell) {
  struct Case {
    std::string body;
    int status;
  } cases[] = {{"exit 3\n", 3}, {"exit 0\n", 0}, {"kill -9 $$\n", 128 + 9}};
  for (const Case& c : cases) {
    RunResult r = run_sensor_command(script("s", c.body), "root", {}, RunLimits{});
    ASSERT_EQ(r.outcome, RunResult::kExited) << c.body;
    EXPECT_EQ(r.status, c.status) << c.body;
  }
  // Shell syntax is only words: the program gets them as arguments.
  std::string echo = script("args", "for a in \"$@\"; do echo \"<$a>\"; done\n");
  RunResult r = run_sensor_command(echo + " ;rm -rf / |x $(id)", "root", {}, RunLimits{});
  EXPECT_EQ(r.output, "<;rm>\n<-rf>\n</>\n<|x>\n<$(id)>\n");
  r = run_sensor_command(dir + "/missing", "root", {}, RunLimits{});
  EXPECT_EQ(r.outcome, RunResult::kExited);
  EXPECT_EQ(r.status, 127);
  EXPECT_EQ(run_sensor_command("   ", "root", {}, RunLimits{}).outcome, RunResult::kNotStarted);
}

// The pid a script wrote into a file (0 when none).
pid_t pid_in(const std::string& path) {
  std::ifstream in(path);
  pid_t p = 0;
  in >> p;
  return p;
}

bool gone(pid_t pid) {
  for (int i = 0; i < 200; ++i) {
    if (::kill(pid, 0) != 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST_F(SensorCommand, TheTimeLimitKillsTheWholeGroup) {
  std::string child = dir + "/child";
  std::string s = script("slow", "sleep 300 &\necho $! > " + child + "\necho started\nsleep 300\n");
  RunLimits l;
  l.timeLimitSeconds = 1;
  auto t0 = std::chrono::steady_clock::now();
  RunResult r = run_sensor_command(s, "root", {}, l);
  auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_EQ(r.outcome, RunResult::kTimedOut);
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_EQ(r.output, "started\n");
  pid_t p = pid_in(child);
  ASSERT_GT(p, 0);
  EXPECT_TRUE(gone(p)) << "the command's child outlived the limit";
}

TEST_F(SensorCommand, OutputBeyondTheBoundStopsTheCommand) {
  std::string s = script("loud", "while :; do echo 0123456789; done\n");
  RunLimits l;
  l.outputLimit = 1000;
  RunResult r = run_sensor_command(s, "root", {}, l);
  EXPECT_EQ(r.outcome, RunResult::kOutputTooLong);
  EXPECT_EQ(r.output.size(), 1000u);
  // Standard error is drained but never kept, and is not bounded by it.
  std::string err = script("err", "i=0; while [ $i -lt 300 ]; do echo 0123456789 >&2; i=$((i+1)); done; echo done\n");
  r = run_sensor_command(err, "root", {}, l);
  EXPECT_EQ(r.outcome, RunResult::kExited);
  EXPECT_EQ(r.output, "done\n");
}

// The test-only settings of the limits: a value out of range or malformed is
// named (the start refuses it), never taken as the default silently.
TEST(SensorCommandLimits, FromTheEnvironmentWithinTheirRanges) {
  struct Case {
    const char *timeout, *output;
    unsigned t;
    std::size_t o;
    const char* bad;
  } cases[] = {{"5", "100", 5, 100, ""},
               {"0", "100", 60, 100, "PROBERD_COMMAND_TIMEOUT"},
               {"5", "-1", 5, 65536, "PROBERD_OUTPUT_LIMIT"},
               {"abc", "99999999999", 60, 65536, "PROBERD_COMMAND_TIMEOUT"},
               {"", nullptr, 60, 65536, "PROBERD_COMMAND_TIMEOUT"},
               {nullptr, nullptr, 60, 65536, ""}};
  for (const Case& c : cases) {
    if (c.timeout) ::setenv("PROBERD_COMMAND_TIMEOUT", c.timeout, 1);
    else ::unsetenv("PROBERD_COMMAND_TIMEOUT");
    if (c.output) ::setenv("PROBERD_OUTPUT_LIMIT", c.output, 1);
    else ::unsetenv("PROBERD_OUTPUT_LIMIT");
    std::string bad;
    RunLimits l = prober::limits_from_environment(&bad);
    EXPECT_EQ(l.timeLimitSeconds, c.t);
    EXPECT_EQ(l.outputLimit, c.o);
    EXPECT_EQ(bad, c.bad);
  }
  ::unsetenv("PROBERD_COMMAND_TIMEOUT");
  ::unsetenv("PROBERD_OUTPUT_LIMIT");
}

}  // namespace
