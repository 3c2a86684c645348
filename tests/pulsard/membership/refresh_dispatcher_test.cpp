// Guards the start of the refresh command when a peer runs another configuration
// instance: the program is found through the search path before the fork, runs with
// "-r" and the daemon's environment, inherits no descriptors, and is reaped.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "pulsard/membership/refresh_dispatcher.h"

namespace {

struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/refreshXXXXXX";
    path = ::mkdtemp(tmpl);
  }
  ~TempDir() { std::system(("rm -rf '" + path + "'").c_str()); }
};

std::string read_file(const std::string& p) {
  std::ifstream f(p);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

TEST(RefreshDispatcher, RunsTheControlCommandWithItsOptionAndNothingInherited) {
  TempDir dir;
  const std::string out = dir.path + "/ran";
  const std::string script = dir.path + "/testgrpctrl";
  {
    std::ofstream f(script);
    f << "#!/bin/sh\n"
         "fds=$(ls /proc/$$/fd | wc -l)\n"
         "echo \"args=$* out=$REFRESH_TEST_MARK fds=$fds\" > \"$REFRESH_TEST_OUT\"\n";
  }
  ::chmod(script.c_str(), 0755);
  ::setenv("REFRESH_TEST_OUT", out.c_str(), 1);
  ::setenv("REFRESH_TEST_MARK", "seen", 1);
  int leak[2];
  ASSERT_EQ(::pipe(leak), 0);  // inheritable descriptors the child must not keep

  prepared_command cmd;
  ASSERT_TRUE(prepare_command("testgrpctrl", {"testgrpctrl", "-r"}, "/nonexistent:" + dir.path, cmd));
  EXPECT_EQ(cmd.path, script);
  const pid_t pid = spawn_prepared_command(cmd);
  ASSERT_GT(pid, 0);
  int status = -1;
  ReapResult r = ReapResult::kRunning;
  for (int i = 0; i < 100 && r == ReapResult::kRunning; ++i) {
    r = reap_child(pid, status);
    if (r == ReapResult::kRunning) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::close(leak[0]);
  ::close(leak[1]);
  ASSERT_EQ(r, ReapResult::kExited) << "the refresh command was not reaped";
  EXPECT_EQ(status, 0);
  const std::string line = read_file(out);
  EXPECT_NE(line.find("args=-r "), std::string::npos) << line;
  EXPECT_NE(line.find("out=seen"), std::string::npos) << "the daemon's environment did not reach the command";
  // The shell keeps at most its script descriptor and the one ls lists itself by.
  const auto fds_at = line.find("fds=");
  ASSERT_NE(fds_at, std::string::npos);
  EXPECT_LE(std::stoi(line.substr(fds_at + 4)), 3) << "the command inherited descriptors: " << line;
  EXPECT_EQ(reap_child(0, status), ReapResult::kNone);
}

TEST(RefreshDispatcher, MissingCommandIsReportedBeforeAnyFork) {
  TempDir dir;
  prepared_command cmd;
  EXPECT_FALSE(prepare_command("nosuchgrpctrl", {"nosuchgrpctrl", "-r"}, dir.path, cmd));
  const std::string not_exec = dir.path + "/plainctrl";
  std::ofstream(not_exec) << "not a program\n";
  EXPECT_FALSE(prepare_command("plainctrl", {"plainctrl", "-r"}, dir.path, cmd))
      << "a file without execute permission was taken for the command";
}

}  // namespace
