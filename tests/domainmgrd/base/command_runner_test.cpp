// What the command runner keeps of a program's output: the first 1023
// bytes of each stream, chunk after chunk, NUL bytes of the output included;
// and what exec_command answers: -1 for a program that cannot be started,
// else the wait status (an exit code of 128 to 255 is an exit, not a signal).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <string>
#include <vector>

#include "domainmgrd/base/command_runner.h"

namespace {

class Capture : public dmg::lclCommand {
 public:
  Capture() : lclCommand(1024) {}
  void feed(const std::string& out, const std::string& err) {
    outputCapture(const_cast<char*>(out.data()), static_cast<int>(out.size()), const_cast<char*>(err.data()),
                  static_cast<int>(err.size()));
  }
  std::string out() const { return std::string(getStdout(), static_cast<std::size_t>(getStdoutLength())); }
  std::string err() const { return std::string(getStderr(), static_cast<std::size_t>(getStderrLength())); }
};

TEST(CommandRunner, KeepsTheFirst1023BytesOfEachStreamAcrossChunks) {
  Capture c;
  EXPECT_EQ(c.out(), "");
  EXPECT_STREQ(c.getStderr(), "");
  std::string a(600, 'a'), b(600, 'b');
  c.feed(a, "x");
  c.feed(b, "");
  EXPECT_EQ(c.out(), a + std::string(423, 'b'));
  EXPECT_EQ(c.err(), "x");
  c.feed("more", "y");
  EXPECT_EQ(c.out().size(), 1023u);
  EXPECT_EQ(c.err(), "xy");
}

TEST(CommandRunner, AChunkAfterANulByteGoesAfterIt) {
  Capture c;
  c.feed(std::string("ab\0cd", 5), std::string("e\0", 2));
  c.feed("ef", "f");
  EXPECT_EQ(c.out(), std::string("ab\0cdef", 7));
  EXPECT_EQ(c.err(), std::string("e\0f", 3));
}

TEST(CommandRunner, ExecCommandAnswersMinusOneOrTheWaitStatus) {
  struct Case {
    std::vector<std::string> argv;
    int status;
  } cases[] = {
      {{"/nonexistent/program"}, -1},
      {{"/etc/passwd"}, -1},  // not executable
      {{}, -1},
      {{"/bin/sh", "-c", "exit 0"}, 0},
      {{"/bin/sh", "-c", "exit 1"}, 256},
      {{"/bin/sh", "-c", "exit 3"}, 3 << 8},
      {{"/bin/sh", "-c", "exit 127"}, 127 << 8},  // it ran: its own exit code
      {{"/bin/sh", "-c", "exit 130"}, 130 << 8},
      {{"/bin/sh", "-c", "exit 255"}, 255 << 8},
  };
  for (const Case& k : cases) {
    const std::string line = k.argv.empty() ? "(nothing)" : k.argv.back();
    EXPECT_EQ(dmg::exec_command(k.argv, 30), k.status) << line;
  }
  const int killed = dmg::exec_command({"/bin/sh", "-c", "kill -INT $$"}, 30);
  ASSERT_TRUE(WIFSIGNALED(killed)) << killed;
  EXPECT_EQ(WTERMSIG(killed), SIGINT);
}

}  // namespace
