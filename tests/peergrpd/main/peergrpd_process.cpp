#include "peergrpd_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>

#include "support/udp_ports.h"

namespace pg_test {

std::string Program() {
  const char* bin = std::getenv("HA_BUILD_BIN");
  return std::string(bin ? bin : ".") + "/peergrpd";
}

namespace {
std::atomic<int> gWorlds{0};
}

std::vector<LoopNode> LoopNodes(const std::vector<int>& numbers) {
  std::vector<int> ports = hatest::FreeUdpPorts(static_cast<int>(numbers.size()));
  std::vector<LoopNode> out;
  for (std::size_t i = 0; i < numbers.size(); ++i) out.push_back({numbers[i], ports[i]});
  return out;
}

DaemonWorld::DaemonWorld() : DaemonWorld(3, LoopNodes({3})) { topology->NodeNewGroup({3}, true); }

DaemonWorld::DaemonWorld(int node, const std::vector<LoopNode>& domain) {
  name_ = "kzpg" + std::to_string(::getpid()) + "w" + std::to_string(gWorlds++);
  for (const char* d : {"tid", "run", "registry", "cfg", "nls"}) ::mkdir(path(d).c_str(), 0755);
  env = {
      {"PATH", "/usr/bin:/bin"},
      {"HA_DOMAIN_TYPE", "TEST"},
      {"COHORTD_NODE_NUMBER", std::to_string(node)},
      {"COHORTD_INCARNATION_NUMBER", "7"},
      {"COHORTD_LOGFILE", log()},
      {"COHORTD_MARKFILE", path("mark")},
      {"COHORTD_TID_DIR", path("tid")},
      {"COHORTD_RUN_DIR", path("run")},
      {"COHORTD_SUPP_SOCK", path("supp")},
      {"KZ_FFDC_ERRLOG", path("errlog")},
      {"KZ_FFDC_SYSLOG", "0"},
      {"KZ_SR_FS_HOME", path("registry")},
      {"KZ_CFG_DIR", path("cfg")},
      {"KZ_NLSPATH", path("nls") + "/%L/%N"},
  };
  std::ofstream table(path("prm.nodes"));
  fake_topo::Config config;
  config.localNode = node;
  config.networks.push_back({0, "ip_net_0", "ether"});
  for (const LoopNode& n : domain) {
    table << n.node << " 127.0.0.1 " << n.port << "\n";
    config.adapters.push_back({n.node, 0, "eth0", "127.0.0." + std::to_string(n.node)});
    if (n.node == node) env["COHORTD_PRM_SOCK"] = "port=" + std::to_string(n.port);
  }
  table.close();
  env["KZ_PRM_NODES"] = path("prm.nodes");
  env["KZ_PRM_LOCAL_NODE"] = std::to_string(node);
  env["HB_SERVER_SOCKET"] = path("topology");
  topology = std::make_unique<fake_topo::FakeTopology>(path("topology"), config);
}

std::string DaemonWorld::envWords() const {
  std::string out;
  for (const auto& [k, v] : env) {
    if (k == "PATH") continue;
    if (!out.empty()) out += ' ';
    out += k + "=" + v;
  }
  return out;
}

pid_t Spawn(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
            const std::string& outFile, int stdioFd) {
  std::vector<std::string> envText;
  for (const auto& [k, v] : env) envText.push_back(k + "=" + v);
  std::vector<char*> argv, envp;
  std::string prog = Program();
  argv.push_back(const_cast<char*>(prog.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (auto& e : envText) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    if (stdioFd >= 0) {
      for (int fd = 0; fd <= 2; ++fd) ::dup2(stdioFd, fd);
    } else {
      int in = ::open("/dev/null", O_RDONLY);
      int out = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(out, 2);
    }
    // Nothing of the test process leaks into the daemon.
    ::close_range(3, ~0U, 0);
    ::execve(prog.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  return pid;
}

int WaitExit(pid_t pid, int ms) {
  for (int waited = 0; waited <= ms; waited += 10) {
    int st = 0;
    pid_t r = ::waitpid(pid, &st, WNOHANG);
    if (r == pid) return st;
    if (r < 0) return -1;
    ::usleep(10000);
  }
  ::kill(pid, SIGKILL);
  int st = 0;
  ::waitpid(pid, &st, 0);
  return -1;
}

bool WaitForText(const std::string& file, const std::string& text, int ms) {
  for (int waited = 0; waited <= ms; waited += 20) {
    if (rt_test::ReadFile(file).find(text) != std::string::npos) return true;
    ::usleep(20000);
  }
  return false;
}

std::vector<pid_t> PidsRunning(const std::string& name) {
  std::vector<pid_t> out;
  std::string want = Program() + std::string(1, '\0') + name + std::string(1, '\0');
  DIR* d = ::opendir("/proc");
  while (dirent* e = d ? ::readdir(d) : nullptr) {
    pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    std::string cmd = rt_test::ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
    std::string stat = rt_test::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    std::size_t close = stat.rfind(')');
    bool zombie = close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
    if (cmd == want && !zombie) out.push_back(pid);
  }
  if (d) ::closedir(d);
  return out;
}

pid_t WaitForOne(const std::string& name, int ms) {
  for (int waited = 0; waited <= ms; waited += 20) {
    auto pids = PidsRunning(name);
    if (pids.size() == 1) return pids[0];
    ::usleep(20000);
  }
  return 0;
}

bool WaitGone(pid_t pid, int ms) {
  for (int waited = 0; waited <= ms; waited += 20) {
    // Reaps it when it is our own child; otherwise it just goes.
    ::waitpid(pid, nullptr, WNOHANG);
    std::string stat = rt_test::ReadFile("/proc/" + std::to_string(pid) + "/stat");
    std::size_t close = stat.rfind(')');
    if (stat.empty() || (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z'))
      return true;
    ::usleep(20000);
  }
  ::kill(pid, SIGKILL);
  return false;
}

int ExitCode(int status) { return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1; }

}  // namespace pg_test
