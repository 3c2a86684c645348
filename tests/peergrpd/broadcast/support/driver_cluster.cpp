#include "support/udp_ports.h"
#include "driver_cluster.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace pbtest {

namespace {

std::string driverPath() {
  const char* bin = std::getenv("HA_BUILD_BIN");
  return std::string(bin ? bin : ".") + "/pbdriver";
}

std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

int CountLines(const std::string& text, const std::string& needle) {
  int n = 0;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (line.find(needle) != std::string::npos) ++n;
  return n;
}

DriverCluster::DriverCluster(int nodes, std::vector<std::pair<std::string, std::string>> env,
                             unsigned long traceMask) {
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/pbdrivers-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  root_ = buf.data();

  std::string members;
  std::ofstream table(root_ + "/nodes");
  const std::vector<int> ports = hatest::FreeUdpPorts(nodes);
  for (int n = 1; n <= nodes; ++n) {
    table << n << " 127.0.0.1 " << ports[static_cast<std::size_t>(n - 1)] << "\n";
    members += (n > 1 ? "," : "") + std::to_string(n);
  }
  table.close();

  for (int n = 1; n <= nodes; ++n) {
    std::filesystem::create_directories(dir(n));
    std::vector<std::string> envs;
    for (char** e = environ; *e; ++e) envs.emplace_back(*e);
    envs.push_back("KZ_PRM_NODES=" + root_ + "/nodes");
    envs.push_back("KZ_PRM_LOCAL_NODE=" + std::to_string(n));
    envs.push_back("COHORTD_PRM_SOCK=port=" + std::to_string(ports[static_cast<std::size_t>(n - 1)]));
    envs.push_back("KZ_FFDC_ERRLOG=" + dir(n) + "/errlog");
    envs.push_back("KZ_FFDC_SYSLOG=0");
    envs.push_back("KZ_PRM_TEST_SEED=" + std::to_string(n));
    for (auto& [k, v] : env) envs.push_back(k + "=" + v);
    std::vector<std::string> args = {driverPath(), "--node", std::to_string(n), "--members", members,
                                     "--dir", dir(n), "--trace", std::to_string(traceMask)};
    pid_t parent = ::getpid();
    pid_t pid = ::fork();
    if (pid == 0) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (::getppid() != parent) ::_exit(1);
      int out = ::open((dir(n) + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out >= 0) {
        ::dup2(out, 1);
        ::dup2(out, 2);
      }
      std::vector<char*> argv, envp;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      for (auto& e : envs) envp.push_back(e.data());
      envp.push_back(nullptr);
      ::execve(argv[0], argv.data(), envp.data());
      ::_exit(127);
    }
    pids_.push_back(pid);
  }
  for (int n = 1; n <= nodes; ++n) {
    if (!waitFor(n, [&](const std::vector<std::string>& l) {
          for (auto& s : l)
            if (s.rfind("U ready", 0) == 0) return true;
          return false;
        }, std::chrono::seconds(10)))
      throw std::runtime_error("driver " + std::to_string(n) + " did not start: " +
                               readFile(dir(n) + "/out") + readFile(dir(n) + "/peergrpd.log"));
  }
}

DriverCluster::~DriverCluster() {
  for (pid_t p : pids_)
    if (p > 0) ::kill(p, SIGKILL);
  for (pid_t p : pids_)
    if (p > 0) ::waitpid(p, nullptr, 0);
  if (!std::getenv("PB_KEEP_DRIVER_DIRS")) {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
}

std::string DriverCluster::dir(int node) const { return root_ + "/node" + std::to_string(node); }

void DriverCluster::command(int node, const std::string& line) {
  int fd = ::open((dir(node) + "/commands").c_str(), O_WRONLY | O_NONBLOCK);
  if (fd < 0) throw std::runtime_error("no command FIFO for node " + std::to_string(node));
  std::string text = line + "\n";
  ssize_t n = ::write(fd, text.data(), text.size());
  ::close(fd);
  if (n != static_cast<ssize_t>(text.size()))
    throw std::runtime_error("command not written to node " + std::to_string(node));
}

std::vector<std::string> DriverCluster::lines(int node) const {
  std::vector<std::string> out;
  std::ifstream in(dir(node) + "/deliveries");
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

std::vector<Delivery> DriverCluster::deliveries(int node) const {
  std::vector<Delivery> out;
  for (const auto& l : lines(node)) {
    if (l.rfind("D 1 ", 0) != 0) continue;
    Delivery d;
    std::istringstream in(l.substr(4));
    in >> d.seq >> d.source;
    std::string rest;
    std::getline(in, rest);
    auto at = rest.rfind(" @");
    if (at != std::string::npos) {
      d.micros = std::atoll(rest.c_str() + at + 2);
      rest = rest.substr(0, at);
    }
    d.payload = rest.empty() ? rest : rest.substr(1);
    out.push_back(d);
  }
  return out;
}

bool DriverCluster::waitFor(int node, const std::function<bool(const std::vector<std::string>&)>& pred,
                            std::chrono::milliseconds timeout) const {
  auto end = std::chrono::steady_clock::now() + timeout;
  do {
    if (pred(lines(node))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < end);
  return pred(lines(node));
}

bool DriverCluster::waitForDeliveries(int node, std::size_t count, std::chrono::milliseconds timeout) const {
  return waitFor(node, [&](const std::vector<std::string>& l) {
    std::size_t n = 0;
    for (auto& s : l)
      if (s.rfind("D 1 ", 0) == 0) ++n;
    return n >= count;
  }, timeout);
}

std::string DriverCluster::request(int node, const std::string& cmd, const std::string& file) {
  std::size_t before = lines(node).size();
  command(node, cmd);
  bool done = waitFor(node, [&](const std::vector<std::string>& l) {
    for (std::size_t i = before; i < l.size(); ++i)
      if (l[i] == "U done " + cmd) return true;
    return false;
  }, std::chrono::seconds(10));
  if (!done) return {};
  return readFile(dir(node) + "/" + file);
}

long DriverCluster::stat(int node, const std::string& name) {
  std::istringstream in(request(node, "stats", "stats"));
  std::string key;
  long value;
  while (in >> key >> value)
    if (key == name) return value;
  return -1;
}

std::string DriverCluster::traceLog(int node) const {
  // The log wraps to ".bak" after a few thousand lines.
  return readFile(dir(node) + "/peergrpd.log.bak") + readFile(dir(node) + "/peergrpd.log");
}

void DriverCluster::kill(int node) {
  pid_t& p = pids_[static_cast<std::size_t>(node - 1)];
  if (p <= 0) return;
  ::kill(p, SIGKILL);
  ::waitpid(p, nullptr, 0);
  p = -1;
}

void DriverCluster::freeze(int node) { ::kill(pid(node), SIGSTOP); }

}  // namespace pbtest
