// Process records read from the kernel's texts and from live processes: a
// running process, a zombie, a gone pid, a pid whose start time does not
// match, and the argument list.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <string>
#include <thread>

#include "platform/proc_info/proc_info.h"

namespace {

using procinfo::Process;

TEST(ProcInfoParse, StatFieldsEvenWithAnAwkwardCommandName) {
  struct Case {
    const char* text;
    bool ok;
    const char* comm;
    char state;
    pid_t ppid;
    unsigned long flags;
    unsigned long long start;
  };
  // Counting the name as one field, the flags are the 9th and the start time the 22nd: 4194304 and
  // 12345 in the first row. The third row ends at its 19th field, so the parse must fail rather
  // than report a start time of 0.
  const Case cases[] = {
      {"42 (sleep) S 1 42 42 0 -1 4194304 90 0 0 0 0 0 0 0 20 0 1 0 12345 2330624 200 18446744073709551615 1 1 0 0 0 "
       "0 0 0 0 0 0 0 17 3 0 0 0 0 0\n",
       true, "sleep", 'S', 1, 4194304, 12345},
      // The name may hold blanks and parentheses: the last ")" ends it.
      {"7 (a) (b c) Z 3 7 7 0 -1 4194372 0 0 0 0 0 0 0 0 20 0 1 0 99 0 0 0\n", true, "a) (b c", 'Z', 3, 4194372, 99},
      {"9 (x) R 1 9 9 0 -1 64 0 0 0 0 0 0 0 0 20 0\n", false, "", ' ', 0, 0, 0},  // cut before starttime
      {"9 x R 1 9 9 0 -1 64 0 0 0 0 0 0 0 0 20 0 1 0 5\n", false, "", ' ', 0, 0, 0},  // no name in parentheses
      {"", false, "", ' ', 0, 0, 0},
  };
  for (const Case& c : cases) {
    Process p;
    ASSERT_EQ(procinfo::parse_stat(c.text, &p), c.ok) << c.text;
    // For refused texts only the return value counts; the other columns of those rows are fillers.
    if (!c.ok) continue;
    EXPECT_STREQ(p.comm, c.comm);
    EXPECT_EQ(p.state, c.state);
    EXPECT_EQ(p.ppid, c.ppid);
    EXPECT_EQ(p.flags, c.flags);
    EXPECT_EQ(p.start_ticks, c.start);
  }
}

TEST(ProcInfoParse, UserIdsAndArguments) {
  Process p;
  // The Uid line gives the real, effective, saved and filesystem ids in that order. The first
  // three differ here, so a mix-up of columns would show.
  ASSERT_TRUE(procinfo::parse_status_uids("Name:\tx\nUmask:\t0022\nUid:\t1000\t0\t33\t0\nGid:\t5\t5\t5\t5\n", &p));
  EXPECT_EQ(p.ruid, 1000u);
  EXPECT_EQ(p.euid, 0u);
  EXPECT_EQ(p.suid, 33u);
  EXPECT_FALSE(procinfo::parse_status_uids("Name:\tx\n", &p));

  using V = std::vector<std::string>;
  // The length is given because a plain literal would end at its first NUL: 5 + 1 + 2 + 1 = 9
  // bytes. The literal is split because "\030" would be read as a single octal escape.
  EXPECT_EQ(procinfo::split_cmdline(std::string("sleep\0" "30\0", 9)), (V{"sleep", "30"}));
  // An empty argument between two NULs is kept, and the last one counts even without a closing
  // NUL.
  EXPECT_EQ(procinfo::split_cmdline(std::string("a\0\0b", 4)), (V{"a", "", "b"}));
  EXPECT_EQ(procinfo::split_cmdline(""), V{});
}

TEST(ProcInfoLive, ThisProcessIsFoundWithItsStartTime) {
  Process me;
  ASSERT_EQ(procinfo::read_process(getpid(), &me), procinfo::Lookup::found);
  EXPECT_EQ(me.pid, getpid());
  EXPECT_EQ(me.ppid, getppid());
  EXPECT_EQ(me.ruid, getuid());
  EXPECT_STREQ(me.comm, "proc_info_test");
  // Taken after the record was read, so the start time cannot lie beyond it.
  std::int64_t now = std::time(nullptr);
  EXPECT_GE(me.start_time, procinfo::boot_time());
  EXPECT_LE(me.start_time, now);
  EXPECT_FALSE(me.ended());
  EXPECT_TRUE(procinfo::still_running(getpid(), me.start_ticks));
  // The same pid with another start time is another process: not this one.
  EXPECT_FALSE(procinfo::still_running(getpid(), me.start_ticks + 1));
  EXPECT_EQ(procinfo::read_process(0, &me), procinfo::Lookup::gone);
  EXPECT_EQ(procinfo::read_process(-5, &me), procinfo::Lookup::gone);
}

TEST(ProcInfoLive, AChildRunningThenZombieThenGone) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    execl("/bin/sleep", "sleep", "30", static_cast<char*>(nullptr));
    // Reached only if exec fails; _exit keeps the child from going on with the parent's tests and
    // exit handlers.
    _exit(127);
  }
  // Until exec has run the child still carries this program's name.
  Process p;
  // Polls for at most about 2 seconds (200 times 10 ms). The last record read stays in p, and its
  // start time identifies the child in the checks below.
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(procinfo::read_process(child, &p), procinfo::Lookup::found);
    if (std::string(p.comm) == "sleep") break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_STREQ(p.comm, "sleep");
  EXPECT_EQ(p.ppid, getpid());
  // The kernel clears this flag on exec, so it must be gone once the new name shows.
  EXPECT_EQ(p.flags & procinfo::kFlagForkNoExec, 0u);
  std::vector<std::string> args;
  ASSERT_TRUE(procinfo::read_args(child, &args));
  EXPECT_EQ(args, (std::vector<std::string>{"sleep", "30"}));
  std::vector<Process> all;
  ASSERT_TRUE(procinfo::list_processes(&all));
  EXPECT_TRUE(std::any_of(all.begin(), all.end(), [&](const Process& x) { return x.pid == child; }));
  EXPECT_TRUE(procinfo::still_running(child, p.start_ticks));

  ASSERT_EQ(kill(child, SIGKILL), 0);
  Process z;
  // The child stays a zombie until the waitpid below, so each lookup must still find it, whether
  // or not the signal has taken effect yet.
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(procinfo::read_process(child, &z), procinfo::Lookup::found);
    if (z.state == 'Z') break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(z.state, 'Z');
  EXPECT_TRUE(z.ended());
  // The start time survives death, so the refusal on the next line comes from the state and not
  // from a mismatch.
  EXPECT_EQ(z.start_ticks, p.start_ticks);
  EXPECT_FALSE(procinfo::still_running(child, p.start_ticks)) << "a zombie no longer runs";

  // Reaping releases the pid; only from here on may the lookup answer gone.
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  EXPECT_EQ(procinfo::read_process(child, &z), procinfo::Lookup::gone);
  EXPECT_FALSE(procinfo::read_args(child, &args));
  EXPECT_FALSE(procinfo::still_running(child, p.start_ticks));
}

}  // namespace
