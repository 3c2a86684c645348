#include "support/udp_ports.h"
#include "mg_cluster.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace mgtest {

namespace {

std::string driverPath() {
  const char* bin = std::getenv("HA_BUILD_BIN");
  return std::string(bin ? bin : ".") + "/mgdriver";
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

std::string Show(const std::vector<int>& v) {
  std::string s;
  for (int x : v) s += (s.empty() ? "" : " ") + std::to_string(x);
  return s.empty() ? "(none)" : s;
}

MgCluster::MgCluster(int nodes, std::vector<std::pair<std::string, std::string>> env, unsigned long traceMask) {
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/mgdrivers-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) throw std::runtime_error("mkdtemp failed");
  root_ = buf.data();

  std::string memberList;
  std::ofstream table(root_ + "/nodes");
  const std::vector<int> ports = hatest::FreeUdpPorts(nodes);
  for (int n = 1; n <= nodes; ++n) {
    table << n << " 127.0.0.1 " << ports[static_cast<std::size_t>(n - 1)] << "\n";
    memberList += (n > 1 ? "," : "") + std::to_string(n);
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
    for (auto& [k, v] : env) envs.push_back(k + "=" + v);
    std::vector<std::string> args = {driverPath(), "--node", std::to_string(n), "--members", memberList,
                                     "--dir",      dir(n),   "--trace", std::to_string(traceMask)};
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
  for (int n = 1; n <= nodes; ++n)
    if (!waitForEvent(n, "U ready", std::chrono::seconds(10)))
      throw std::runtime_error("driver " + std::to_string(n) + " did not start: " + readFile(dir(n) + "/out") +
                               readFile(dir(n) + "/peergrpd.log"));
}

MgCluster::~MgCluster() {
  for (pid_t p : pids_)
    if (p > 0) {
      ::kill(p, SIGCONT);
      ::kill(p, SIGKILL);
    }
  for (pid_t p : pids_)
    if (p > 0) ::waitpid(p, nullptr, 0);
  if (!std::getenv("MG_KEEP_DRIVER_DIRS")) {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
}

std::string MgCluster::dir(int node) const { return root_ + "/node" + std::to_string(node); }

void MgCluster::write(int node, const std::string& line) {
  int fd = ::open((dir(node) + "/commands").c_str(), O_WRONLY | O_NONBLOCK);
  if (fd < 0) throw std::runtime_error("no command FIFO for node " + std::to_string(node));
  std::string text = line + "\n";
  ssize_t n = ::write(fd, text.data(), text.size());
  ::close(fd);
  if (n != static_cast<ssize_t>(text.size()))
    throw std::runtime_error("command not written to node " + std::to_string(node));
}

bool MgCluster::run(int node, const std::string& line, std::chrono::milliseconds timeout) {
  std::size_t before = events(node).size();
  write(node, line);
  auto end = std::chrono::steady_clock::now() + timeout;
  do {
    auto l = events(node);
    for (std::size_t i = before; i < l.size(); ++i)
      if (l[i] == "U done " + line) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < end);
  return false;
}

bool MgCluster::runAll(const std::string& line) {
  bool ok = true;
  for (int n = 1; n <= nodes(); ++n)
    if (alive(n)) ok = run(n, line) && ok;
  return ok;
}

std::vector<std::string> MgCluster::events(int node) const {
  std::vector<std::string> out;
  std::ifstream in(dir(node) + "/events");
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

bool MgCluster::waitForEvent(int node, const std::string& needle, std::chrono::milliseconds timeout,
                             std::size_t from) const {
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto l = events(node);
    for (std::size_t i = from; i < l.size(); ++i)
      if (l[i].find(needle) != std::string::npos) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

int MgCluster::countEvents(int node, const std::string& needle) const {
  int n = 0;
  for (const auto& l : events(node))
    if (l.find(needle) != std::string::npos) ++n;
  return n;
}

std::vector<int> MgCluster::members(int node, const std::string& group) {
  std::size_t before = events(node).size();
  if (!run(node, "members " + group)) return {};
  auto l = events(node);
  std::string prefix = "L " + group;
  for (std::size_t i = before; i < l.size(); ++i) {
    if (l[i].rfind(prefix + " ", 0) != 0 && l[i] != prefix) continue;
    std::istringstream in(l[i].substr(prefix.size()));
    std::vector<int> out;
    std::string tok;
    while (in >> tok)
      if (tok != "-") out.push_back(std::atoi(tok.c_str()));
    return out;
  }
  return {};
}

bool MgCluster::waitForMembers(int node, const std::string& group, const std::vector<int>& expected,
                               std::chrono::milliseconds timeout) {
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (members(node, group) == expected) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

std::string MgCluster::state(int node, const std::string& group) {
  std::size_t before = events(node).size();
  if (!run(node, "state " + group)) return {};
  auto l = events(node);
  for (std::size_t i = before; i < l.size(); ++i)
    if (l[i].rfind("S " + group + " ", 0) == 0) return l[i].substr(3 + group.size());
  return {};
}

std::string MgCluster::traceLog(int node) const {
  return readFile(dir(node) + "/peergrpd.log.bak") + readFile(dir(node) + "/peergrpd.log");
}

void MgCluster::kill(int node) {
  pid_t& p = pids_[static_cast<std::size_t>(node - 1)];
  if (p <= 0) return;
  ::kill(p, SIGKILL);
  ::waitpid(p, nullptr, 0);
  p = -1;
}

void MgCluster::freeze(int node) { ::kill(pids_[static_cast<std::size_t>(node - 1)], SIGSTOP); }
void MgCluster::thaw(int node) { ::kill(pids_[static_cast<std::size_t>(node - 1)], SIGCONT); }

}  // namespace mgtest
