// What a running group daemon leaves to others through its files and
// descriptors: its logs are readable by root alone, even when an older log
// was made with a wider mode and after a log wraps; every descriptor it
// holds is closed on exec; and a provider's deactivate script, which runs
// with the client's identity, inherits nothing but its standard streams.
// Processes: the test (root), a peergrpd it starts from a shell, grpclient
// providers, and the deactivate script the daemon runs.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "peergrpd_process.h"
#include "support/tool_process.h"

namespace {

class DaemonFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    world.interactive();
    if (verbose) world.env["COHORTD_TLEVEL"] = "4294967295";
    // A log left by an older start with a mode anybody could read and write.
    { std::ofstream(world.log()) << "old\n"; }
    ASSERT_EQ(::chmod(world.log().c_str(), 0666), 0);
    pid = pg_test::Spawn({world.name()}, world.env, world.path("out"));
    // Logged once the socket listens with its final mode.
    ASSERT_TRUE(pg_test::WaitForText(world.log(), "Client connections may use descriptors below "))
        << world.logText() << rt_test::ReadFile(world.path("out"));
  }
  void TearDown() override {
    if (pid > 0) {
      ::kill(pid, SIGTERM);
      pg_test::WaitExit(pid, 10000);
    }
  }
  std::unique_ptr<ToolProcess> client(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"-s", world.env["COHORTD_SUPP_SOCK"]};
    all.insert(all.end(), args.begin(), args.end());
    return std::make_unique<ToolProcess>("grpclient", all);
  }

  pg_test::DaemonWorld world;
  pid_t pid = 0;
  bool verbose = false;
};

// Every trace line on, so that a few clients wrap the log.
class VerboseDaemonFiles : public DaemonFiles {
 protected:
  VerboseDaemonFiles() { verbose = true; }
};

mode_t modeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 07777;
}

// "fd target" for every descriptor of the process above 2 whose flags lack
// close-on-exec.
std::vector<std::string> inheritedDescriptors(pid_t pid) {
  std::vector<std::string> out;
  std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = ::opendir(dir.c_str());
  while (dirent* e = d ? ::readdir(d) : nullptr) {
    int fd = std::atoi(e->d_name);
    if (e->d_name[0] == '.' || fd <= 2) continue;
    std::string info = rt_test::ReadFile("/proc/" + std::to_string(pid) + "/fdinfo/" + e->d_name);
    std::size_t at = info.find("flags:");
    if (at == std::string::npos) continue;  // closed meanwhile
    unsigned long flags = std::stoul(info.substr(at + 6), nullptr, 8);
    if (flags & 02000000) continue;  // O_CLOEXEC
    char target[512] = {};
    ssize_t n = ::readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
    out.push_back(std::string(e->d_name) + " " + (n > 0 ? target : "?"));
  }
  if (d) ::closedir(d);
  return out;
}

TEST_F(DaemonFiles, LogsAreRootsAloneAndNoDescriptorOutlivesAnExec) {
  EXPECT_EQ(modeOf(world.log()), 0600u) << "the short log";
  EXPECT_EQ(modeOf(world.log() + ".long"), 0600u) << "the long log";
  // A client and its group add sockets; none of them may be inherited.
  auto provider = client({"join", "fdgroup"});
  ASSERT_TRUE(provider->line_with("approved")) << provider->errors();
  for (const std::string& fd : inheritedDescriptors(pid)) ADD_FAILURE() << "inherited on exec: " << fd;
}

TEST_F(VerboseDaemonFiles, AWrappedLogStaysRootsAlone) {
  std::string bak = world.log() + ".bak";
  for (int i = 0; i < 200 && !rt_test::FileExists(bak); ++i) {
    auto provider = client({"-c", "1", "join", "wrap" + std::to_string(i % 20)});
    provider->exit_status(5000);
  }
  ASSERT_TRUE(rt_test::FileExists(bak)) << "the log never wrapped";
  EXPECT_EQ(modeOf(bak), 0600u);
  EXPECT_EQ(modeOf(world.log()), 0600u);
}

TEST_F(DaemonFiles, ADeactivateScriptInheritsOnlyItsStandardStreams) {
  rt_test::TempDir scripts;
  ASSERT_EQ(::chmod(scripts.path().c_str(), 0755), 0);
  std::string script = scripts.file("deact"), seen = scripts.file("seen");
  {
    std::ofstream s(script);
    s << "#!/bin/sh\n"
      << "for f in /proc/$$/fd/*; do echo \"${f##*/} $(readlink \"$f\")\"; done > " << seen << ".part\n"
      << "mv " << seen << ".part " << seen << "\n";
  }
  ASSERT_EQ(::chmod(script.c_str(), 0755), 0);
  {
    // Batch bit 4: the group runs deactivate scripts on failure.
    auto provider = client({"-b", "4", "-d", script, "join", "deactgroup"});
    ASSERT_TRUE(provider->line_with("approved")) << provider->errors();
  }  // killed: the daemon fails its provider and runs the script
  ASSERT_TRUE(pg_test::WaitForText(seen, "\n", 10000)) << world.logText();
  std::istringstream lines(rt_test::ReadFile(seen));
  std::string line;
  int count = 0;
  while (std::getline(lines, line)) {
    ++count;
    int fd = std::atoi(line.c_str());
    std::string target = line.substr(line.find(' ') + 1);
    if (fd <= 2) continue;
    // The shell's own: the script it reads and where the loop writes.
    bool own = target == script || target.rfind(seen, 0) == 0;
    EXPECT_TRUE(own) << "the script inherited descriptor " << line;
    EXPECT_EQ(target.find(world.dir.path()), std::string::npos) << line;
  }
  EXPECT_GE(count, 3) << rt_test::ReadFile(seen);
}

}  // namespace
