// Guards the reachability poll: how each of fping's answers (exit code and
// output) moves the statuses, that a name whose resolution fails counts as not
// reachable whether fping says "address not found" or the resolver's "Name or
// service not known", that names which could add targets to the list file
// are refused, that the list file lives in the private directory and follows
// every change, and the real fping against loopback and an unresolvable name.
#include "nodefleetd/pollers/fping_poll.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "nodefleetd/pollers/fping_output.h"

namespace {

using namespace nodefleet;
namespace fs = std::filesystem;

// Copies the texts in list order and then frees the list, so the caller must not touch the pointer
// again. A null list, which is how a poll says that nothing changed, gives an empty vector.
std::vector<std::string> names(strent* l) {
  std::vector<std::string> v;
  for (strent* e = l; e; e = e->next) v.push_back(e->str);
  freestrlst(l);
  return v;
}

// The target ends where a known failure text starts, either after a colon or before "address not
// found". A line with neither, like the ICMP notice, comes back whole, and with its spaces it
// equals no name that addHost takes.
TEST(FpingOutput, EachLineNamesItsTarget) {
  struct Case {
    const char* line;
    const char* target;
  } cases[] = {
      {"10.0.0.7", "10.0.0.7"},
      {"node3.example.com", "node3.example.com"},
      {"nosuch.invalid: Name or service not known", "nosuch.invalid"},
      {"bad.example: Temporary failure in name resolution", "bad.example"},
      {"gone.example: No address associated with hostname", "gone.example"},
      {"old.example address not found", "old.example"},
      {"ICMP Host Unreachable from 10.0.0.1 for ICMP Echo sent to 10.0.0.9",
       "ICMP Host Unreachable from 10.0.0.1 for ICMP Echo sent to 10.0.0.9"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(fping_line_target(c.line), c.target) << c.line;
  bool any = false;
  auto t = fping_silent_targets("a\nb: Name or service not known\n", &any);
  EXPECT_TRUE(any);
  EXPECT_EQ(t, (std::set<std::string>{"a", "b"}));
  // The flag is still true from the call before, so reading false afterwards shows that the
  // function resets it itself.
  fping_silent_targets("", &any);
  EXPECT_FALSE(any);
  EXPECT_TRUE(fping_silent_targets("\n\n", &any).empty());
  EXPECT_FALSE(any) << "blank lines are no lines";
}

class FpingPoll : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/nf_fping_XXXXXX";
    dir_ = ::mkdtemp(t);
    ::chmod(dir_.c_str(), 0700);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // A stand-in for fping that prints `out` and exits with `code`, and keeps its arguments.
  std::string fake(const std::string& out, int code) {
    std::string p = dir_ + "/fake_fping";
    // The arguments file is overwritten at each run, so it shows the last run, and its absence
    // shows that there was none. The output sits in single quotes and goes through '%s', so
    // newlines and percent signs arrive unchanged, but it must not contain a single quote. The
    // path is the same at each call, so a later call changes the program of a poll that already
    // exists.
    std::ofstream(p) << "#!/bin/sh\necho \"$@\" > " << dir_ << "/args\nprintf '%s' '" << out << "'\nexit " << code
                     << "\n";
    ::chmod(p.c_str(), 0755);
    return p;
  }
  std::string slurp(const std::string& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  std::string dir_;
};

TEST_F(FpingPoll, AnswersMoveTheStatuses) {
  std::string prog = fake("", 0);
  FpingClass run(prog, dir_);
  EXPECT_EQ(run.updateStatusAndRetChanges(), nullptr) << "an empty list runs nothing";
  EXPECT_FALSE(fs::exists(dir_ + "/args"));
  for (const char* n : {"n1", "n2", "n3"}) run.addHost(n);
  // A listed name that was never polled and a name that is not listed both read 127, so this value
  // does not tell them apart.
  EXPECT_EQ(run.getHostStatus("n1"), 127u);
  EXPECT_EQ(run.getHostStatus("other"), 127u);

  // The steps build on each other, since a name is in "changed" only when its status differs from
  // the step before. After "n2" with exit 1 the statuses are 1, 0, 1; the unresolved n3 with exit
  // 2 then makes them 1, 1, 0, so both n2 and n3 are reported. Moving a step changes what its
  // neighbours expect.
  struct Step {
    std::string out;
    int code;
    std::vector<std::string> changed;
    unsigned n1, n2, n3;
  } steps[] = {
      {"", 0, {"n1", "n2", "n3"}, 1, 1, 1},
      {"", 0, {}, 1, 1, 1},
      {"n2\n", 1, {"n2"}, 1, 0, 1},
      // Blank lines name no target: nothing changes.
      {"\n\n", 1, {}, 1, 0, 1},
      {"n3: Name or service not known\n", 2, {"n2", "n3"}, 1, 1, 0},
      {"n1 address not found\n", 2, {"n1", "n3"}, 0, 1, 1},
      {"", 3, {"n1", "n2", "n3"}, 127, 127, 127},
      {"", 3, {}, 127, 127, 127},
  };
  // Each step against the same poll, its program rewritten for the step.
  for (const Step& s : steps) {
    fake(s.out, s.code);
    EXPECT_EQ(names(run.updateStatusAndRetChanges()), s.changed) << s.out << " exit " << s.code;
    EXPECT_EQ(run.getHostStatus("n1"), s.n1) << s.out;
    EXPECT_EQ(run.getHostStatus("n2"), s.n2) << s.out;
    EXPECT_EQ(run.getHostStatus("n3"), s.n3) << s.out;
  }
  // The path follows "-f" without a space, as one argument.
  EXPECT_EQ(slurp(dir_ + "/args"), "-f" + run.listFile() + " -t500 -u\n");
}

TEST_F(FpingPoll, TheProgramIsUsrSbinFpingOrUsrBinFpingWhereOnlyThatIsThere) {
  ::unsetenv("KZ_NODEFLEET_FPING");
  FpingClass poll("", dir_);
  // The expected path is worked out from what this machine has: /usr/bin counts only when it alone
  // has an executable fping, and with neither present the answer stays /usr/sbin.
  bool sbin = ::access("/usr/sbin/fping", X_OK) == 0, bin = ::access("/usr/bin/fping", X_OK) == 0;
  EXPECT_EQ(poll.program(), !sbin && bin ? "/usr/bin/fping" : "/usr/sbin/fping");
}

TEST_F(FpingPoll, AMissingProgramMakesEveryNameUnknownOnce) {
  FpingClass poll(fake("", 0), dir_);
  poll.addHost("a");
  EXPECT_EQ(names(poll.updateStatusAndRetChanges()), std::vector<std::string>{"a"});
  // Both names start at 127 and a program that cannot run leaves them there, so there is no change
  // to report, unlike the step from 127 to 1 above.
  FpingClass none(dir_ + "/no_such_fping", dir_);
  none.addHost("a");
  none.addHost("b");
  EXPECT_EQ(none.updateStatusAndRetChanges(), nullptr) << "names still at 127 are not reported";
}

TEST_F(FpingPoll, TheListFileFollowsTheNamesAndRefusesForgedTargets) {
  FpingClass poll(fake("", 0), dir_);
  EXPECT_EQ(poll.listFile(), dir_ + "/fpinglist");
  // The repeated "a" is kept as an entry of its own, and the one removeHost("a") further down
  // takes out both.
  strent* l = parsestr("a,b,a", ',');
  poll.addHosts(l);
  freestrlst(l);
  EXPECT_EQ(slurp(poll.listFile()), "a\nb\na\n");
  for (const char* bad : {"x\n127.0.0.1", "two words", "", "tab\there"}) poll.addHost(bad);
  poll.addHost(std::string(FpingClass::kMaxName + 1, 'h').c_str());
  EXPECT_EQ(slurp(poll.listFile()), "a\nb\na\n");
  struct stat st {};
  ASSERT_EQ(::stat(poll.listFile().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  poll.removeHost("a");
  EXPECT_EQ(slurp(poll.listFile()), "b\n");
  EXPECT_EQ(poll.isHostInList("a"), 0);
  // Removing a name that is not listed must not rewrite the file, which an unchanged modification
  // time shows.
  auto before = fs::last_write_time(poll.listFile());
  poll.removeHost("zz");
  EXPECT_EQ(fs::last_write_time(poll.listFile()), before);
}

TEST_F(FpingPoll, AListFileNameThatIsALinkIsNotFollowed) {
  std::string victim = dir_ + "/victim";
  std::ofstream(victim) << "keep\n";
  // The link is in place before the poll first writes its list, so a write that followed it would
  // replace the victim's text.
  fs::create_symlink(victim, dir_ + "/fpinglist");
  FpingClass poll(fake("", 0), dir_);
  poll.addHost("a");
  EXPECT_EQ(slurp(victim), "keep\n");
}

TEST_F(FpingPoll, RealFpingOnLoopbackAndAnUnresolvableName) {
  if (::access("/usr/bin/fping", X_OK) != 0) GTEST_SKIP() << "fping is not installed";
  FpingClass poll("/usr/bin/fping", dir_);
  poll.addHost("127.0.0.1");
  // The top-level domain "invalid" is reserved and never resolves.
  poll.addHost("nosuch.invalid");
  EXPECT_EQ(names(poll.updateStatusAndRetChanges()), (std::vector<std::string>{"127.0.0.1", "nosuch.invalid"}));
  EXPECT_EQ(poll.getHostStatus("127.0.0.1"), 1u);
  EXPECT_EQ(poll.getHostStatus("nosuch.invalid"), 0u) << "a name that does not resolve is not reachable";
}

}  // namespace
