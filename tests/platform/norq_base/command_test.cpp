// Guards the command runner: output arrives through the capture hook in
// chunks, the exit status and signals are reported, the environment list is the
// child's whole environment while the caller's stays untouched, and a program
// that outlives its time limit is killed instead of blocking the caller.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/norq_base/c_command.h"

namespace {

class Capture : public norq_base::CCommand {
 public:
  explicit Capture(unsigned chunk = 4096) : CCommand(chunk) {}
  std::string out, err;
  int chunks = 0, completed = -999, errors = 0;

 protected:
  void outputCapture(char* o, int ol, char* e, int el) override {
    out.append(o, ol);
    err.append(e, el);
    ++chunks;
  }
  void commandComplete(int rc) override { completed = rc; }
  void commandError(const norq_base::CException&) override { ++errors; }
};

TEST(CCommand, CapturesBothStreamsAndTheExitStatus) {
  Capture c;
  int status = -1;
  char* argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"),
                  const_cast<char*>("echo out; echo err >&2; exit 3"), nullptr};
  ASSERT_EQ(c.runCommandWait(nullptr, argv, &status, norq_base::CCOMMAND_CAPTURE_STDOUT |
                                                        norq_base::CCOMMAND_CAPTURE_STDERR),
            0);
  EXPECT_EQ(status, 3);
  EXPECT_EQ(c.completed, 3);
  EXPECT_EQ(c.out, "out\n");
  EXPECT_EQ(c.err, "err\n");
}

TEST(CCommand, SplitsTheCommandLineWithoutAShell) {
  Capture c;
  int status = -1;
  // A shell would expand the star and the variable.
  ASSERT_EQ(c.runCommandWait("/bin/echo  a\t'*'  $HOME", nullptr, &status, norq_base::CCOMMAND_CAPTURE_STDOUT), 0);
  EXPECT_EQ(c.out, "a '*' $HOME\n");
}

TEST(CCommand, SmallChunksDeliverTheWholeOutput) {
  Capture c(7);
  int status = -1;
  ASSERT_EQ(c.runCommandWait("/usr/bin/seq 1 200", nullptr, &status, norq_base::CCOMMAND_CAPTURE_STDOUT), 0);
  std::string expect;
  for (int i = 1; i <= 200; ++i) expect += std::to_string(i) + "\n";
  EXPECT_EQ(c.out, expect);
  EXPECT_GE(c.chunks, static_cast<int>(expect.size() / 7));
}

TEST(CCommand, EnvironmentListIsTheChildsWholeEnvironmentAndTheCallersStays) {
  ::setenv("NORQ_CALLER_ONLY", "1", 1);
  Capture c;
  int status = -1;
  char e1[] = "SENSOR_SavedData=abc";
  char* env[] = {e1, nullptr};
  ASSERT_EQ(c.runUserCommandWait("/usr/bin/env", env, nullptr, &status, norq_base::CCOMMAND_CAPTURE_STDOUT), 0);
  EXPECT_NE(c.out.find("SENSOR_SavedData=abc\n"), std::string::npos);
  EXPECT_EQ(c.out.find("NORQ_CALLER_ONLY"), std::string::npos);
  EXPECT_EQ(std::getenv("SENSOR_SavedData"), nullptr);
  EXPECT_STREQ(std::getenv("NORQ_CALLER_ONLY"), "1");
  EXPECT_NE(c.out.find("PATH="), std::string::npos) << "a list without PATH gets the runner's";
  // Exactly the list: nothing added, and the program still found.
  Capture exact;
  exact.setExactEnvironment();
  ASSERT_EQ(exact.runUserCommandWait("env", env, nullptr, &status, norq_base::CCOMMAND_CAPTURE_STDOUT), 0);
  EXPECT_EQ(exact.out, "SENSOR_SavedData=abc\n");
}

TEST(CCommand, FailuresAreReportedNotHung) {
  struct Case {
    const char* line;
    int rc, status;
  } cases[] = {
      {"/nonexistent/program", 0, 127},   // exec failure in the child
      {"", -1, -1},                        // nothing to run
  };
  for (auto& k : cases) {
    Capture c;
    int status = -2;
    EXPECT_EQ(c.runCommandWait(k.line, nullptr, &status, 0), k.rc) << k.line;
    EXPECT_EQ(status, k.status) << k.line;
  }
  Capture c;
  int status = 0;
  EXPECT_EQ(c.runUserCommandWait("/bin/true", nullptr, "no-such-user-xyz", &status, 0), -1);
  EXPECT_EQ(c.errors, 1);
}

TEST(CCommand, TimeLimitKillsTheProgramAndItsChildren) {
  Capture c;
  c.setTimeLimit(1);
  int status = 0;
  auto t0 = std::chrono::steady_clock::now();
  // The child shell's background sleep keeps the pipe open: the limit must
  // still end the wait.
  char* argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), const_cast<char*>("sleep 30 & sleep 30"),
                  nullptr};
  EXPECT_EQ(c.runCommandWait(nullptr, argv, &status, norq_base::CCOMMAND_CAPTURE_STDOUT), -1);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  EXPECT_EQ(c.errors, 1);
}

// Without a time limit a run outlasts any limit set before and ends with the
// program.
TEST(CCommand, WithoutATimeLimitTheRunLastsUntilTheProgramEnds) {
  Capture c;
  c.setTimeLimit(1);
  c.setNoTimeLimit();
  int status = -1;
  char* argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), const_cast<char*>("sleep 2; exit 7"), nullptr};
  EXPECT_EQ(c.runCommandWait(nullptr, argv, &status, norq_base::CCOMMAND_CAPTURE_STDOUT), 0);
  EXPECT_EQ(status, 7);
  EXPECT_EQ(c.errors, 0);
}

TEST(CCommand, SignalEndsAreReportedAs128PlusTheSignal) {
  Capture c;
  int status = 0;
  char* argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>("-c"), const_cast<char*>("kill -9 $$"), nullptr};
  ASSERT_EQ(c.runCommandWait(nullptr, argv, &status, 0), 0);
  EXPECT_EQ(status, 128 + 9);
  EXPECT_TRUE(WIFSIGNALED(c.waitStatus()));
  EXPECT_FALSE(c.execFailed());
}

// The folded exit code cannot tell an exit with 137 from SIGKILL, nor a
// program not found from one exiting with 127: the wait status and the exec
// report can.
TEST(CCommand, TheWaitStatusAndTheExecReportTellApartWhatTheExitCodeFolds) {
  struct Case {
    std::vector<const char*> argv;
    int folded;
    int wait_status;
    bool exec_failed;
  } cases[] = {
      {{"/bin/sh", "-c", "exit 137"}, 137, 137 << 8, false},
      {{"/bin/sh", "-c", "exit 127"}, 127, 127 << 8, false},
      {{"/nonexistent/program"}, 127, 127 << 8, true},
      {{"/bin/false"}, 1, 1 << 8, false},
  };
  for (auto& k : cases) {
    Capture c;
    int status = -2;
    std::vector<char*> argv;
    for (const char* a : k.argv) argv.push_back(const_cast<char*>(a));
    argv.push_back(nullptr);
    ASSERT_EQ(c.runCommandWait(nullptr, argv.data(), &status, 0), 0) << k.argv.back();
    EXPECT_EQ(status, k.folded) << k.argv.back();
    EXPECT_EQ(c.waitStatus(), k.wait_status) << k.argv.back();
    EXPECT_EQ(c.execFailed(), k.exec_failed) << k.argv.back();
  }
  Capture c;
  int status = 0;
  c.setTimeLimit(1);
  char* sleeper[] = {const_cast<char*>("/bin/sleep"), const_cast<char*>("30"), nullptr};
  EXPECT_EQ(c.runCommandWait(nullptr, sleeper, &status, 0), -1);
  EXPECT_EQ(c.waitStatus(), -1);
  EXPECT_FALSE(c.execFailed());
}

}  // namespace
