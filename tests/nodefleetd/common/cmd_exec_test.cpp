// Guards the command runner: each argument reaches the program as given (no
// shell, no splitting), only absolute programs run, the environment is the
// one given, output is captured per stream with the growth the callers size
// against and the whole of each stream, and nothing captured leaves the
// caller's pointers alone.
#include "nodefleetd/common/cmd_exec.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using nodefleet::CmdExec;

TEST(CmdExec, ArgumentsAreNeverSplitOrInterpreted) {
  CmdExec c;
  const char* argv[] = {"/bin/sh", "-c",   "printf '%s|' \"$@\"; echo; echo err >&2; exit 3", "sh", "a b", "$(id)",
                        ";",       nullptr};
  char* out = nullptr;
  char* err = nullptr;
  int rc = c.Execute(const_cast<char* const*>(argv), nullptr, 3, &out, &err);
  EXPECT_EQ(rc, 3);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::string(out), "a b|$(id)|;|\n");
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(std::string(err), "err\n");
  std::free(out);
  std::free(err);
}

TEST(CmdExec, OnlyAbsoluteProgramsRun) {
  CmdExec c;
  const char* argv[] = {"sh", "-c", "echo ran", nullptr};
  char* out = nullptr;
  EXPECT_EQ(c.Execute(const_cast<char* const*>(argv), nullptr, 1, &out, nullptr), -1);
  EXPECT_EQ(out, nullptr);
}

TEST(CmdExec, TheEnvironmentIsExactlyTheOneGiven) {
  ::setenv("NODEFLEET_TEST_LEAK", "leaked", 1);
  CmdExec c;
  const char* argv[] = {"/bin/sh", "-c", "echo \"${NODEFLEET_TEST_LEAK:-none} $GIVEN\"", nullptr};
  const char* env[] = {"GIVEN=yes", nullptr};
  char* out = nullptr;
  EXPECT_EQ(c.Execute(const_cast<char* const*>(argv), const_cast<char* const*>(env), 1, &out, nullptr), 0);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::string(out), "none yes\n");
  std::free(out);
}

TEST(CmdExec, NothingCapturedLeavesThePointers) {
  CmdExec c;
  const char* argv[] = {"/bin/true", nullptr};
  char keep[] = "caller's";
  char* out = keep;
  char* err = keep;
  EXPECT_EQ(c.Execute(const_cast<char* const*>(argv), nullptr, 3, &out, &err), 0);
  EXPECT_EQ(out, keep);
  EXPECT_EQ(err, keep);
}

TEST(CmdExec, CaptureGrowsAsTheCallersExpect) {
  struct Case {
    int first, second;
    unsigned cap1, cap2;
  } cases[] = {{300, 300, 600, 1200}, {100, 250, 256, 512}, {10, 10, 256, 256}};
  for (const Case& k : cases) {
    CmdExec c;
    std::string a(static_cast<std::size_t>(k.first), 'a'), b(static_cast<std::size_t>(k.second), 'b');
    c.outputCapture(a.data(), k.first, nullptr, 0);
    EXPECT_EQ(c.stdoutCapacity(), k.cap1) << k.first;
    c.outputCapture(b.data(), k.second, nullptr, 0);
    EXPECT_EQ(c.stdoutCapacity(), k.cap2) << k.first << "+" << k.second;
    EXPECT_EQ(c.stdoutLength(), static_cast<unsigned>(k.first + k.second));
    EXPECT_EQ(std::string(c.capturedStdout()), a + b);
  }
}

TEST(CmdExec, LongOutputComesWhole) {
  // 3 MiB on standard output and 1.5 MiB on standard error, each in full.
  CmdExec c;
  const char* argv[] = {"/bin/sh", "-c", "head -c 3145728 /dev/zero | tr '\\0' o; head -c 1572864 /dev/zero | tr '\\0' e >&2",
                        nullptr};
  char* out = nullptr;
  char* err = nullptr;
  EXPECT_EQ(c.Execute(const_cast<char* const*>(argv), nullptr, 3, &out, &err), 0);
  ASSERT_NE(out, nullptr);
  ASSERT_NE(err, nullptr);
  std::string o(out), e(err);
  std::free(out);
  std::free(err);
  EXPECT_EQ(o.size(), 3145728u);
  EXPECT_EQ(o.find_first_not_of('o'), std::string::npos);
  EXPECT_EQ(e.size(), 1572864u);
  EXPECT_EQ(e.find_first_not_of('e'), std::string::npos);
}

}  // namespace
