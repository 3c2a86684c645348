// Guards the mark file: the line written (event, state, time, incarnation)
// and read back, the seconds since a death, invalid or missing files, a
// shorter line over a longer file, and the file's safety: no symbolic link
// is followed, its mode is 0640, and a missing setting stops only a writer
// that is not already on its way out.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include "peergrpd/daemon/mark_file.h"
#include "peergrpd/runtime/exit_codes.h"
#include "peergrpd/runtime/node_id.h"
#include "runtime_test_support.h"

namespace {

// Gives each test its own mark file path, log directory and node number, with nothing written at
// the path yet.
class MarkFile : public ::testing::Test {
 protected:
  void SetUp() override {
    path = dir.file("mark");
    ::setenv("COHORTD_MARKFILE", path.c_str(), 1);
    // Follows the change of the variable, here and in MissingSetting, so that the mark file code
    // starts over with the new setting and without the mark of an earlier test.
    ResetMarkFileForTests();
    // The 7 is the incarnation, which the tests expect as the fourth number of the line.
    gMyNodeId = NodeId(4, SequenceNum(7));
  }
  // Replaces the whole file, and the stream closes at the end of the statement, so a read right
  // after it sees the full text.
  void put(const std::string& text) { std::ofstream(path) << text; }

  rt_test::TempDir dir;
  rt_test::LogDir logs;
  std::string path;
};

TEST_F(MarkFile, WrittenLineIsReadBack) {
  // Taken before the write, so the time in the mark can be equal or later but not earlier.
  long before = static_cast<long>(std::time(nullptr));
  ASSERT_EQ(Make_MarkFile(kMarkChangeEvent, kMarkLNNandNameServer), 0);
  std::string line = rt_test::ReadFile(path);
  int ev = -1, st = -1, inc = -1;
  unsigned when = 0;
  // The line has to yield four numbers: event, state, time and incarnation. The -1 set above is a
  // value that no valid field has.
  ASSERT_EQ(std::sscanf(line.c_str(), "%d %d %u %d", &ev, &st, &when, &inc), 4) << line;
  EXPECT_EQ(ev, 2);
  EXPECT_EQ(st, 3);
  EXPECT_EQ(inc, 7);
  EXPECT_GE(static_cast<long>(when), before);
  EXPECT_EQ(line.back(), '\n');
  EXPECT_TRUE(MarkMade());
  EXPECT_NE(logs.ShortText().find("We create a mark: EMarkEvent(2):kMarkChangeEvent with "
                                  "EMarkState(3):kMarkLNNandNameServer in [7] incarnation"),
            std::string::npos)
      << logs.ShortText();

  // Dying keeps the last state.
  ASSERT_EQ(Make_MarkFile_To_Die(), 0);
  EMarkEvent e;
  EMarkState s;
  int down = -1;
  ASSERT_TRUE(Read_MarkFile(&e, &s, &down));
  EXPECT_EQ(e, kMarkDiedEvent);
  EXPECT_EQ(s, kMarkLNNandNameServer);
  EXPECT_GE(down, 0);
  // The death was written a moment ago; the 2 leaves room for the clock to pass into a new second.
  EXPECT_LE(down, 2);
}

// Seconds are counted only for a death, event 3: a time 600 s back gives about 600, while the same
// time with event 2 gives 0. A death dated in the future gives 0, not a negative number. A line is
// valid only with four whole numbers, none negative or too big, and nothing stuck to the last.
TEST_F(MarkFile, ReadCases) {
  long now = static_cast<long>(std::time(nullptr));
  struct Case {
    std::string text;
    bool valid;
    int event, state, downMin, downMax;
  } cases[] = {
      {"3 2 " + std::to_string(now - 600) + " 7\n", true, 3, 2, 599, 602},
      {"2 2 " + std::to_string(now - 600) + " 7\n", true, 2, 2, 0, 0},
      {"3 1 " + std::to_string(now + 5000) + " 7\n", true, 3, 1, 0, 0},
      {"3 2\n", false, 0, 0, 0, 0},
      {"3 x 1000 7\n", false, 0, 0, 0, 0},
      {"-1 2 1000 7\n", false, 0, 0, 0, 0},
      {"3 2 1000 -1\n", false, 0, 0, 0, 0},
      {"", false, 0, 0, 0, 0},
      {"3 2 1000 7junk\n", false, 0, 0, 0, 0},
      {"99999999999999999999 2 1000 7\n", false, 0, 0, 0, 0},
      {std::string(100000, '7'), false, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    put(c.text);
    EMarkEvent e;
    EMarkState s;
    int down = -1;
    bool ok = Read_MarkFile(&e, &s, &down);
    // Keeps the 100000 digits of the longest case out of a failure message.
    std::string shown = c.text.substr(0, 40);
    EXPECT_EQ(ok, c.valid) << "[" << shown << "]";
    // After a refused line the event and state may never have been set, so they are not looked at.
    if (!ok || !c.valid) continue;
    EXPECT_EQ(e, c.event) << shown;
    EXPECT_EQ(s, c.state) << shown;
    EXPECT_GE(down, c.downMin) << shown;
    EXPECT_LE(down, c.downMax) << shown;
  }
  ::unlink(path.c_str());
  EMarkEvent e;
  EMarkState s;
  int down;
  EXPECT_FALSE(Read_MarkFile(&e, &s, &down)) << "a missing file";
  EXPECT_NE(logs.ShortText().find("not found or failed to read"), std::string::npos);
}

TEST_F(MarkFile, ShortLineOverLongFileAndMode) {
  // At 301 bytes this is longer than a mark, so an x would survive if the writer only wrote over
  // the start of the file.
  put(std::string(300, 'x') + "\n");
  ::chmod(path.c_str(), 0666);
  ASSERT_EQ(Make_MarkFile(kMarkStartEvent, kMarkPeon), 0);
  std::string line = rt_test::ReadFile(path);
  EXPECT_EQ(line.find('x'), std::string::npos) << "the old content was not cut: " << line;
  EXPECT_EQ(std::count(line.begin(), line.end(), '\n'), 1);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  // The file existed with mode 0666, so the writer has to change the mode of an old file and not
  // just pass one when creating it.
  EXPECT_EQ(st.st_mode & 07777, 0640u) << "others could rewrite the daemon's mark";

  ::unlink(path.c_str());
  ::umask(0);
  // With the file gone and the umask at 0, nothing but the writer's own mode keeps the new file at
  // 0640.
  ASSERT_EQ(Make_MarkFile(kMarkStartEvent, kMarkPeon), 0);
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(MarkFile, LinkIsNotFollowed) {
  std::string target = dir.file("precious");
  std::ofstream(target) << "keep me\n";
  ASSERT_EQ(::symlink(target.c_str(), path.c_str()), 0);
  // Both halves matter: the call reports -1, and the file behind the link keeps its text.
  EXPECT_EQ(Make_MarkFile(kMarkChangeEvent, kMarkPeon), -1);
  EXPECT_EQ(rt_test::ReadFile(target), "keep me\n") << "the mark was written through a link";
  EXPECT_NE(logs.ShortText().find("Cannot make mark file [" + path + "]."), std::string::npos);
  EMarkEvent e;
  EMarkState s;
  int down;
  EXPECT_FALSE(Read_MarkFile(&e, &s, &down));
  // A directory in its place is refused too.
  ::unlink(path.c_str());
  ::mkdir(path.c_str(), 0700);
  EXPECT_EQ(Make_MarkFile(kMarkChangeEvent, kMarkPeon), -1);
}

TEST_F(MarkFile, MissingSetting) {
  ::unsetenv("COHORTD_MARKFILE");
  // Makes the code look for the setting again, now that it is gone.
  ResetMarkFileForTests();
  // On the way out only a line: the report being made must not be cut.
  EXPECT_EQ(Make_MarkFile_To_Die(), -1);
  EXPECT_NE(logs.ShortText().find("COHORTD_MARKFILE not specified"), std::string::npos);
  // A normal mark without the setting is a fatal stop, so it is made in a child; 0 or 1 would mean
  // that the call came back.
  int st = rt_test::RunInChild([] { return Make_MarkFile(kMarkChangeEvent, kMarkPeon) == 0 ? 0 : 1; });
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), kExitOnFatalStop);
  EXPECT_NE(logs.ShortText().find("Failed assertion: !\"COHORTD_MARKFILE not specified.\""),
            std::string::npos)
      << logs.ShortText();
}

}  // namespace
