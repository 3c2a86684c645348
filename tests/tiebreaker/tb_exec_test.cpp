// Guards the EXEC tie-breaker module with real small programs: the calling
// convention (operation name, KEY and quoted VALUE arguments, node words after
// the common ones), what each operation makes of the exit status, error output
// recorded even on success, init and change failures, and the hardening of a
// program run as root: only a root-owned file that group and others cannot
// write (in directories they cannot write) runs, with an empty environment
// but PATH, /dev/null as input and none of the caller's descriptors; a
// wall-clock limit that trickling output does not extend; SIGKILL of the
// process group when SIGTERM is ignored; a background child holding the
// error pipe neither waited for nor killed; output kept to a bound.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "tests/tiebreaker/exec_scripts.h"
#include "tests/tiebreaker/tb_error_probe.h"
#include "tiebreaker/tb_exec.h"
#include "tiebreaker/tb_exec_run.h"

namespace {

using Args = std::vector<std::string>;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Processes of process group `pgid` that still run (zombies awaiting their
// reaper do not count).
int live_in_group(pid_t pgid) {
  // The count comes from one pass over /proc, where processes may start or end meanwhile, so a
  // caller expecting a group to empty should poll.
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::string name = entry.path().filename().string();
    // Process directories have names made of digits alone; entries such as "self" or "meminfo" are
    // passed over.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream in(entry.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name stands in parentheses and may itself hold spaces or a ')', so fields are
    // read after the last one. From "42 (a) b) S 1 40" the scan gets state S, parent 1 and group
    // 40.
    std::size_t close = stat.rfind(')');
    // A process that ended since the listing gives an empty text, which has no ')' and is skipped.
    if (close == std::string::npos) continue;
    char state = 0;
    int ppid = 0, pgrp = 0;
    if (std::sscanf(stat.c_str() + close + 1, " %c %d %d", &state, &ppid, &pgrp) == 3 && pgrp == pgid && state != 'Z')
      ++n;
  }
  return n;
}

// Fixture that gives each test its own program directory and ends the handles it collected.
// TearDown runs before the members are destroyed, so the programs are still on disk when the
// handles are terminated.
class ExecModule : public ::testing::Test {
 protected:
  // The first limit is the run time in seconds, as the "time limit of 1 seconds" text in the
  // trickle test shows. Twenty seconds keeps a slow machine from failing tests that are not about
  // time.
  void SetUp() override { tb_exec_set_limits({20, 2000, 300}); }
  void TearDown() override {
    for (void* h : handles_) tb_execProg.p_tb_term(h);
    // The limits live in the module, not in the fixture, so a test that shortened them must not
    // hand them on to the next one.
    tb_exec_set_limits({});
  }
  std::string device_info(const std::string& program, const std::string& rest = "") {
    return "PATHNAME=" + program + (rest.empty() ? "" : " " + rest);
  }
  // Creates a handle and registers it for TearDown; the result is null when init fails. It uses
  // EXPECT because a gtest ASSERT cannot return from a function with a value.
  void* init(const std::string& device, const char* node = nullptr) {
    void* h = nullptr;
    EXPECT_EQ(tb_execProg.p_tb_init(&h, device.c_str(), nullptr, node), 0) << tbtest::recorded_error().message;
    if (h) handles_.push_back(h);
    // The initialize run has been logged by now; dropping it lets tests compare just the calls
    // they cause themselves.
    scripts_.forget_calls();
    return h;
  }
  // A handle is the module's own track object, so tests can read its path and arguments and preset
  // be_reserved.
  execProg_track_t* track(void* h) { return static_cast<execProg_track_t*>(h); }
  // A missing or empty file gives 0. Callers check for more than 1 before using the value, because
  // kill() and getpgid() treat 0 as the caller's own group or process.
  pid_t read_pid(const std::string& name) { return static_cast<pid_t>(std::atoi(scripts_.read(name).c_str())); }

  tbtest::Scripts scripts_;
  std::vector<void*> handles_;
};

// Calls p_tb_init directly, since the init helper would erase the initialize call that is checked
// here.
TEST_F(ExecModule, ArgumentsAreTheOperationThenKeysAndQuotedValues) {
  std::string p = scripts_.write("check", "exit 0");
  void* h = nullptr;
  // "plain" has no '=' and yields no argument, and the third text, "reprobe", does not reach the
  // program either. WEIGHT=2 comes from the node text and so follows MODE.
  ASSERT_EQ(tb_execProg.p_tb_init(&h, device_info(p, "MODE=fast").c_str(), "reprobe", "WEIGHT=2,plain"), 0);
  handles_.push_back(h);
  ASSERT_EQ(tb_execProg.p_tb_reserve(h), TB_RESERVE_GRANTED);
  // The double quotes are part of the argument itself: the program receives six characters for
  // "fast", not four.
  EXPECT_EQ(scripts_.calls(), (std::vector<Args>{{"initialize", "MODE", "\"fast\"", "WEIGHT", "\"2\""},
                                                 {"reserve", "MODE", "\"fast\"", "WEIGHT", "\"2\""}}));
  // The operation name is padded to ten columns and a space precedes the arguments: "reserve" has
  // seven letters, so four spaces follow it.
  EXPECT_EQ(execProg_commandLine(*track(h), OP_RESERVE), p + " reserve    MODE \"fast\" WEIGHT \"2\"");

  // A node's PATHNAME names the program on that node.
  std::string other = scripts_.write("other", "exit 0");
  // The joined text holds PATHNAME twice, the node's last, and the later word wins.
  void* h2 = init(device_info(p), ("PATHNAME=" + other).c_str());
  EXPECT_EQ(track(h2)->path, other);
}

TEST_F(ExecModule, WhatEachOperationMakesOfTheExitStatus) {
  struct Case {
    // The program's exit status is mapped differently by each operation: reserve turns it into a
    // verdict, release hands the number back as it is, and heartbeat and break reduce it to 0 or
    // -1. A program killed by a signal counts with the signal number, so kill -9 gives 9 from
    // release.
    std::string body;
    int reserve, release, heartbeat, brk;
  } cases[] = {
      {"exit 0", TB_RESERVE_GRANTED, 0, 0, 0},
      {"exit 2", TB_RESERVE_UNDETERMINED, 2, -1, -1},
      {"exit 1", TB_RESERVE_DENIED, 1, -1, -1},
      {"exit 3", TB_RESERVE_DENIED, 3, -1, -1},
      {"exit 255", TB_RESERVE_DENIED, 255, -1, -1},
      {"kill -9 $$", TB_RESERVE_DENIED, SIGKILL, -1, -1},
  };
  // The program sources a body file that is rewritten for each case, so one handle serves them
  // all. Initialize and terminate leave before reading it, so they succeed whatever the body says.
  std::string p = scripts_.write("prog", "case \"$1\" in initialize|terminate) exit 0 ;; esac\n. " + scripts_.file("body"));
  void* h = init(device_info(p));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    {
      // The temporary stream is flushed and closed at the end of this statement, before the
      // program reads the body.
      std::ofstream(scripts_.file("body")) << c.body << "\n";
    }
    // Presetting the flag makes a denied or undetermined reserve prove that it clears it.
    track(h)->be_reserved = 1;
    EXPECT_EQ(tb_execProg.p_tb_reserve(h), c.reserve);
    EXPECT_EQ(track(h)->be_reserved, c.reserve == TB_RESERVE_GRANTED);
    track(h)->be_reserved = 1;
    EXPECT_EQ(tb_execProg.p_tb_release(h), c.release);
    EXPECT_EQ(track(h)->be_reserved, 0) << "release clears the flag whatever the program says";
    EXPECT_EQ(tb_execProg.p_tb_reserve_hb(h), c.heartbeat);
    // Release has just cleared the flag, so a successful heartbeat must have set it again.
    EXPECT_EQ(track(h)->be_reserved, c.heartbeat == 0);
    EXPECT_EQ(tb_execProg.p_quorumprobe(h), c.brk);
    // Break ran last, so the recorded error is its own. With no output from the program the text
    // insert is made from the status, for example "exit() = 2" and a newline, which is why the
    // release column supplies the number.
    if (c.reserve != TB_RESERVE_GRANTED) {
      tbtest::RecordedError e = tbtest::recorded_error();
      EXPECT_EQ(e.msg, 122);
      ASSERT_EQ(e.texts.size(), 2u);
      EXPECT_EQ(e.texts[0], p + " break     ");
      EXPECT_EQ(e.texts[1], "exit() = " + std::to_string(c.release) + "\n");
    }
  }
  scripts_.forget_calls();
  std::ofstream(scripts_.file("body")) << "exit 0\n";
  EXPECT_EQ(tb_execProg.p_tb_reserve_hb(h), 0);
  EXPECT_EQ(scripts_.operations(), (Args{"reserve", "heartbeat"})) << "a heartbeat reserves, then checks";
}

TEST_F(ExecModule, OnlyTheHeartbeatRunDecidesAHeartbeat) {
  // Just the heartbeat operation is given a failing status here, so the -1 below cannot come from
  // the reserve that precedes it.
  void* h = init(device_info(scripts_.by_operation("hb", {{"heartbeat", 1}})));
  track(h)->be_reserved = 1;
  EXPECT_EQ(tb_execProg.p_tb_reserve_hb(h), -1);
  EXPECT_EQ(track(h)->be_reserved, 0);
  EXPECT_EQ(scripts_.operations(), (Args{"reserve", "heartbeat"}));
}

TEST_F(ExecModule, ErrorOutputIsRecordedEvenWhenTheProgramSucceeds) {
  std::string p = scripts_.write("warn", "echo 'disk slow' >&2\nexit 0");
  void* h = init(device_info(p));
  EXPECT_EQ(tb_execProg.p_tb_reserve(h), TB_RESERVE_GRANTED);
  tbtest::RecordedError e = tbtest::recorded_error();
  EXPECT_EQ(e.msg, 122);
  EXPECT_EQ(e.texts, (Args{p + " reserve   ", "disk slow\n"}));
  // Message 122 inserts the padded command line as it is, which explains the three spaces before
  // the colon.
  EXPECT_EQ(e.message, "2632-122 " + p +
                           " reserve   : The following error was returned from the TieBreaker subsystem: \n       disk "
                           "slow\n");
}

TEST_F(ExecModule, InitAndChangeFailures) {
  std::string bad = scripts_.by_operation("bad", {{"initialize", 1}});
  void* h = nullptr;
  // Init returns the program's own exit status, unlike the -1 for a text that cannot be used, and
  // leaves the handle null.
  EXPECT_EQ(tb_execProg.p_tb_init(&h, device_info(bad).c_str(), nullptr, nullptr), 1);
  EXPECT_EQ(h, nullptr);
  tbtest::RecordedError e = tbtest::recorded_error();
  EXPECT_EQ(e.msg, 108);
  EXPECT_EQ(e.texts, Args{bad + " initialize"});
  EXPECT_EQ(e.numbers, std::vector<long long>{1});
  // Clears the failed initialize call, so that the empty log checked further down proves that no
  // unusable text started a program.
  scripts_.forget_calls();

  // Each text breaks one condition: no PATHNAME, an empty one, a relative path, a path beyond the
  // length bound, and a command line made too long by a 5000-letter key.
  struct Unusable {
    std::string device;
    const char* node;
  } unusable[] = {
      {"MODE=1", nullptr},
      {"PATHNAME=", "X=1"},
      {"PATHNAME=relative/prog", nullptr},
      {"PATHNAME=/" + std::string(600, 'p'), nullptr},
      {device_info(bad, std::string(5000, 'A') + "=1"), nullptr},
  };
  std::string many;
  // Every word becomes a key and a value, so 64 words already make 128 arguments before the
  // operation name is added.
  for (int i = 0; i < 64; ++i) many += " K" + std::to_string(i) + "=v";
  for (const Unusable& u : unusable) {
    SCOPED_TRACE(u.device.substr(0, 40));
    EXPECT_EQ(tb_execProg.p_tb_init(&h, u.device.c_str(), nullptr, u.node), -1);
    EXPECT_EQ(tbtest::recorded_error().msg, 106);
    EXPECT_EQ(tb_execProg.p_tb_validate(u.device.c_str(), nullptr, u.node), -1);
  }
  EXPECT_EQ(tb_execProg.p_tb_init(&h, device_info(bad, many).c_str(), nullptr, nullptr), -1)
      << "more than 128 arguments are refused, not dropped";
  EXPECT_EQ(tbtest::recorded_error().msg, 106);
  EXPECT_EQ(tb_execProg.p_tb_init(&h, nullptr, nullptr, nullptr), -1);
  // Missing texts are recorded as two empty inserts, not left out.
  EXPECT_EQ(tbtest::recorded_error().texts, (Args{"", ""}));
  EXPECT_TRUE(scripts_.calls().empty()) << "nothing ran for an unusable text";

  std::string ok = scripts_.by_operation("ok", {{"change", 4}});
  h = init(device_info(ok, "A=1"));
  // A change refused by the program returns -1; its status 4 survives as the number insert of
  // message 108.
  EXPECT_EQ(tb_execProg.p_tb_chg(h, device_info(ok, "A=2").c_str(), nullptr, nullptr), -1);
  e = tbtest::recorded_error();
  EXPECT_EQ(e.msg, 108);
  // The message quotes the requested arguments, while the change run itself gets the held ones, as
  // ChangeMovesAHeldReservation shows.
  EXPECT_EQ(e.texts, Args{ok + " change     A \"2\""});
  EXPECT_EQ(e.numbers, std::vector<long long>{4});
  EXPECT_EQ(track(h)->args, (Args{"A", "\"1\""})) << "a refused change leaves the handle";
  // This text lacks a PATHNAME, so it fails as unusable text with 106 and not as a refused change
  // with 108.
  EXPECT_EQ(tb_execProg.p_tb_chg(h, "A=2", nullptr, nullptr), -1);
  EXPECT_EQ(tbtest::recorded_error().msg, 106);
  EXPECT_EQ(tb_execProg.p_tb_chg(nullptr, device_info(ok).c_str(), nullptr, nullptr), -1);
  EXPECT_EQ(tb_execProg.p_tb_validate(device_info(ok).c_str(), nullptr, nullptr), 0);
}

TEST_F(ExecModule, ChangeMovesAHeldReservation) {
  std::string p = scripts_.write("p", "exit 0");
  void* h = init(device_info(p, "A=1"));
  // A=1 moves from the device text to the node text, but the joined words give the same path and
  // arguments, which is what the module compares.
  EXPECT_EQ(tb_execProg.p_tb_chg(h, device_info(p).c_str(), nullptr, "A=1"), 0);
  EXPECT_TRUE(scripts_.calls().empty()) << "the same path and arguments run nothing";

  ASSERT_EQ(tb_execProg.p_tb_reserve(h), TB_RESERVE_GRANTED);
  scripts_.forget_calls();
  EXPECT_EQ(tb_execProg.p_tb_chg(h, device_info(p, "A=2").c_str(), nullptr, nullptr), 0);
  // The order matters: the old reservation is released with the old arguments before the new one
  // is taken with the new arguments.
  EXPECT_EQ(scripts_.calls(), (std::vector<Args>{{"change", "A", "\"1\""}, {"release", "A", "\"1\""},
                                                 {"reserve", "A", "\"2\""}}));
  EXPECT_EQ(track(h)->be_reserved, 1);
}

// Giving a file to uid 65534 requires root, so this test has to run as root.
TEST_F(ExecModule, OnlyARootOwnedProgramNoOtherUserCanWriteIsRun) {
  struct Case {
    const char* name;
    mode_t mode;
    uid_t owner;
    mode_t dir_mode;  // of a directory the program sits in
  } cases[] = {
      {"group-writable", 0775, 0, 0755},
      {"writable by others", 0757, 0, 0755},
      {"owned by another user", 0755, 65534, 0755},
      {"in a group-writable directory", 0755, 0, 0775},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own directory, d0 to d3, numbered by its position in the table, so one
    // case's directory mode cannot affect another.
    std::string dir = scripts_.file(std::string("d") + std::to_string(&c - cases));
    ASSERT_EQ(::mkdir(dir.c_str(), c.dir_mode), 0);
    // mkdir applies the umask; under 022 a mode of 0775 would become 0755 and the last case would
    // test nothing.
    ASSERT_EQ(::chmod(dir.c_str(), c.dir_mode), 0);
    // The helper takes a name relative to its own directory, so that prefix and the slash after it
    // are cut off.
    std::string p = scripts_.write(dir.substr(scripts_.path().size() + 1) + "/prog", "exit 0", c.mode);
    ASSERT_EQ(::chown(p.c_str(), c.owner, 0), 0);
    ASSERT_EQ(::chmod(p.c_str(), c.mode), 0);
    void* h = nullptr;
    EXPECT_EQ(tb_execProg.p_tb_init(&h, device_info(p).c_str(), nullptr, nullptr), 255);
    EXPECT_EQ(h, nullptr);
    EXPECT_EQ(tbtest::recorded_error().msg, 108);
    // Validate leaves the reason for the refusal in message 122, whereas after init the last error
    // is 108.
    EXPECT_EQ(tb_execProg.p_tb_validate(device_info(p).c_str(), nullptr, nullptr), 255);
    tbtest::RecordedError e = tbtest::recorded_error();
    EXPECT_EQ(e.msg, 122);
    ASSERT_EQ(e.texts.size(), 2u);
    EXPECT_NE(e.texts[1].find("owned by root and not writable by group or others"), std::string::npos) << e.texts[1];
  }
  // A link to an untrusted file is judged by the file.
  std::string target = scripts_.write("loose", "exit 0", 0777);
  std::string link = scripts_.file("link");
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  EXPECT_EQ(tb_execProg.p_tb_validate(device_info(link).c_str(), nullptr, nullptr), 255);
  EXPECT_EQ(tb_execProg.p_tb_validate(device_info(scripts_.path()).c_str(), nullptr, nullptr), 255)
      << "a directory is no program";
  EXPECT_TRUE(scripts_.calls().empty()) << "no refused program ran";
}

TEST_F(ExecModule, TheProgramGetsACleanEnvironmentNullInputAndNoDescriptors) {
  ::setenv("TB_TEST_SECRET", "from-the-daemon", 1);
  int leak = ::open("/dev/null", O_RDONLY);  // without close-on-exec, as a careless caller's would be
  ASSERT_GE(leak, 0);
  // Copies the descriptor to a fixed number the script can look for; dup2 leaves close-on-exec off
  // on the copy.
  ASSERT_EQ(::dup2(leak, 77), 77);
  std::string out = scripts_.file("seen");
  // Inside $(...) the shell's $$ still names the program itself, so readlink reports the program's
  // descriptors and not those of the substitution, whose output is a pipe.
  std::string p = scripts_.write("env",
                                 "env > " + out + ".env\nin=$(readlink /proc/$$/fd/0); echo \"$in\" > " + out +
                                     ".in\nout=$(readlink /proc/$$/fd/1); echo \"$out\" > " + out + ".out\n[ -e /proc/$$/fd/77 ] && echo leaked > " + out + ".fd\nexit 0");
  void* h = init(device_info(p));
  ASSERT_NE(h, nullptr);
  // The files were written by the initialize run inside init, so no further operation is needed.
  std::string env = scripts_.read("seen.env");
  EXPECT_EQ(env.find("TB_TEST_SECRET"), std::string::npos) << env;
  EXPECT_EQ(env.find("HA_BUILD_BIN"), std::string::npos) << env;
  EXPECT_NE(env.find("PATH=/usr/sbin:/usr/bin:/sbin:/bin\n"), std::string::npos) << env;
  EXPECT_EQ(scripts_.read("seen.in"), "/dev/null\n");
  EXPECT_EQ(scripts_.read("seen.out"), "/dev/null\n");
  // The script creates this file just when descriptor 77 is open, and a missing file reads as
  // empty.
  EXPECT_EQ(scripts_.read("seen.fd"), "") << "the caller's descriptors stay with the caller";
  ::close(77);
  ::close(leak);
  ::unsetenv("TB_TEST_SECRET");
}

TEST_F(ExecModule, TricklingOutputDoesNotExtendTheTimeLimit) {
  tb_exec_set_limits({1, 1000, 300});
  // A tick comes about every 0.1 seconds, so a limit restarted by each read would not expire.
  // Initialize exits at once and stays outside the measured time.
  std::string p = scripts_.write("trickle", "case \"$1\" in initialize|terminate) exit 0 ;; esac\nwhile :; do echo tick >&2; sleep 0.1; done");
  void* h = init(device_info(p));
  auto start = Clock::now();
  EXPECT_EQ(tb_execProg.p_tb_reserve(h), TB_RESERVE_DENIED);
  double took = seconds_since(start);
  // The lower bound shows that the program ran until the limit of one second, with a little
  // tolerance for timing.
  EXPECT_GE(took, 0.9);
  EXPECT_LT(took, 3.5) << "the limit counts from the start, output or not";
  tbtest::RecordedError e = tbtest::recorded_error();
  ASSERT_EQ(e.texts.size(), 2u);
  // Output read before the stop is kept, and the note about the time limit follows it.
  EXPECT_EQ(e.texts[1].rfind("tick\n", 0), 0u);
  EXPECT_NE(e.texts[1].find("(stopped after the time limit of 1 seconds)"), std::string::npos);
}

TEST_F(ExecModule, AProgramIgnoringSigtermIsKilledWithItsProcessGroup) {
  tb_exec_set_limits({1, 500, 300});
  std::string pidfile = scripts_.file("pid");
  // An ignored signal stays ignored in child processes, so the background sleep survives SIGTERM
  // as well and needs the SIGKILL sent to the group.
  std::string p = scripts_.write("stubborn", "case \"$1\" in initialize|terminate) exit 0 ;; esac\ntrap '' TERM\necho $$ > " + pidfile +
                                                 "\nsleep 60 &\nwhile :; do sleep 0.1; done");
  void* h = init(device_info(p));
  auto start = Clock::now();
  EXPECT_EQ(tb_execProg.p_tb_reserve(h), TB_RESERVE_DENIED);
  EXPECT_LT(seconds_since(start), 4.0);
  pid_t pid = read_pid("pid");
  ASSERT_GT(pid, 1);
  // The program leads its own process group, so its pid serves as the group id.
  int left = live_in_group(pid);
  // Killed processes disappear with some delay, so the check is repeated for up to 20 times 100
  // ms, two seconds.
  for (int i = 0; left > 0 && i < 20; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    left = live_in_group(pid);
  }
  EXPECT_EQ(left, 0) << "nothing of its process group is left, the background sleep included";
}

TEST_F(ExecModule, ABackgroundChildHoldingTheErrorPipeIsNeitherAwaitedNorKilled) {
  std::string pidfile = scripts_.file("holder");
  // The sleep inherits the program's error output and keeps the pipe open for 30 seconds. A reader
  // waiting for end of file would wait that long, although the program exits at once.
  std::string p = scripts_.write("holder", "[ \"$1\" = reserve ] || exit 0\nsleep 30 &\necho $! > " + pidfile + "\nexit 0");
  void* h = init(device_info(p));
  auto start = Clock::now();
  EXPECT_EQ(tb_execProg.p_tb_reserve(h), TB_RESERVE_GRANTED);
  EXPECT_LT(seconds_since(start), 3.0) << "the run ends soon after the program itself";
  pid_t holder = read_pid("holder");
  ASSERT_GT(holder, 1);
  // The program has exited, so the sleep is the one live member left in the group.
  EXPECT_EQ(live_in_group(::getpgid(holder)), 1) << "a lock holder left in the background keeps running";
  ::kill(holder, SIGKILL);
}

TEST_F(ExecModule, ErrorOutputIsKeptToABound) {
  // 200000 bytes exceed the usual pipe capacity, so a reader that stopped at the bound would leave
  // the writer blocked.
  std::string p = scripts_.write("loud", "case \"$1\" in initialize|terminate) exit 0 ;; esac\nhead -c 200000 /dev/zero | tr '\\0' x >&2\nexit 1");
  void* h = init(device_info(p));
  EXPECT_EQ(tb_execProg.p_tb_reserve(h), TB_RESERVE_DENIED);
  tbtest::RecordedError e = tbtest::recorded_error();
  ASSERT_EQ(e.texts.size(), 2u);
  EXPECT_EQ(e.texts[1], std::string(kTbExecOutputMax, 'x')) << "read to the end, kept to the bound";
}

}  // namespace
