/*
 * Starts a set of driver processes, sends them commands and watches what they record. The
 * constructor writes a shared node table, forks one child per node and waits for each to report
 * ready. After that, commands go out through each node's FIFO and results come back only by
 * polling its record file, so run() and waitForLine() both rest on waitFor(). Node n sits at index
 * n - 1 of the pid table, where -1 marks a driver that kill() has already reaped.
 */
#include "driver_processes.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "support/udp_ports.h"

namespace pgtest {

namespace {

// The environment as one table: later settings replace earlier ones (an
// environment list with a name twice would hand the program the first).
std::vector<std::string> environmentFor(const std::map<std::string, std::string>& settings) {
  std::vector<std::string> out;
  for (const auto& [k, v] : settings) out.push_back(k + "=" + v);
  return out;
}

}  // namespace

// Counts lines, not occurrences: a line containing the needle twice adds one.
int CountLines(const std::string& text, const std::string& needle) {
  int n = 0;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line))
    if (line.find(needle) != std::string::npos) ++n;
  return n;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

DriverProcesses::DriverProcesses(int nodes, DriverLaunch launch) : launch_(std::move(launch)) {
  const char* tmp = std::getenv("TMPDIR");
  std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/" + launch_.program + "s-XXXXXX";
  // mkdtemp overwrites the X's in place, so it needs a writable, null-terminated buffer rather
  // than the string's constant text.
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
  // Closing writes the buffered table out before any child is started, since the children are
  // pointed at this file.
  table.close();

  const char* bin = std::getenv("HA_BUILD_BIN");
  const std::string program = std::string(bin ? bin : ".") + "/" + launch_.program;
  for (int n = 1; n <= nodes; ++n) {
    std::filesystem::create_directories(dir(n));
    // Later assignments win, in this order: the inherited environment, the fixed settings below,
    // the launch's env, then the env of this one node. A test can thus override even the fixed
    // settings.
    std::map<std::string, std::string> settings;
    for (char** e = environ; *e; ++e) {
      std::string s(*e);
      // Split at the first '=' only, as a value may contain more of them.
      auto eq = s.find('=');
      if (eq != std::string::npos) settings[s.substr(0, eq)] = s.substr(eq + 1);
    }
    settings["KZ_PRM_NODES"] = root_ + "/nodes";
    settings["KZ_PRM_LOCAL_NODE"] = std::to_string(n);
    settings["COHORTD_PRM_SOCK"] = "port=" + std::to_string(ports[static_cast<std::size_t>(n - 1)]);
    settings["KZ_FFDC_ERRLOG"] = dir(n) + "/errlog";
    settings["KZ_FFDC_SYSLOG"] = "0";
    settings["KZ_PRM_TEST_SEED"] = std::to_string(n);
    for (const auto& [k, v] : launch_.env) settings[k] = v;
    if (auto it = launch_.nodeEnv.find(n); it != launch_.nodeEnv.end())
      for (const auto& [k, v] : it->second) settings[k] = v;
    std::vector<std::string> envs = environmentFor(settings);
    std::vector<std::string> args = {program, "--node", std::to_string(n), "--members", members,
                                     "--dir", dir(n), "--trace", std::to_string(launch_.traceMask)};
    // Taken before the fork so that the child can tell whether its parent is still the same
    // process. If the test died before the child asked for its death signal, that signal would
    // never come; the changed parent id reveals this and the child exits.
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
      // These arrays hold pointers into args and envs, which must stay unchanged until execve.
      // Both need a closing null pointer.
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
  // Waiting begins only after every driver has been forked, so they start up side by side. The
  // error text carries the driver's output and trace log, as the directory may be gone later.
  for (int n = 1; n <= nodes; ++n)
    if (!waitForLine(n, "U ready", std::chrono::seconds(10)))
      throw std::runtime_error(launch_.program + " " + std::to_string(n) + " did not start: " +
                               ReadFile(dir(n) + "/out") + ReadFile(dir(n) + "/peergrpd.log"));
}

DriverProcesses::~DriverProcesses() {
  // The check on p matters: kill() with -1 would signal every process the user may signal. All
  // drivers are signalled first and reaped in a second pass, so none waits for another to end.
  for (pid_t p : pids_)
    if (p > 0) {
      ::kill(p, SIGCONT);
      ::kill(p, SIGKILL);
    }
  for (pid_t p : pids_)
    if (p > 0) ::waitpid(p, nullptr, 0);
  if (launch_.keepDirsVariable.empty() || !std::getenv(launch_.keepDirsVariable.c_str())) {
    // The error_code form reports a failed removal without throwing, which a destructor must not
    // do.
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
}

std::string DriverProcesses::dir(int node) const { return root_ + "/node" + std::to_string(node); }

void DriverProcesses::command(int node, const std::string& line) {
  // Without a reader, a non-blocking open for writing fails at once, so a driver that has gone
  // gives an exception instead of a hang.
  int fd = ::open((dir(node) + "/commands").c_str(), O_WRONLY | O_NONBLOCK);
  if (fd < 0) throw std::runtime_error("no command FIFO for node " + std::to_string(node));
  std::string text = line + "\n";
  ssize_t n = ::write(fd, text.data(), text.size());
  ::close(fd);
  if (n != static_cast<ssize_t>(text.size()))
    throw std::runtime_error("command not written to node " + std::to_string(node));
}

bool DriverProcesses::run(int node, const std::string& line, std::chrono::milliseconds timeout) {
  // Counted before the command is sent. Counting afterwards could include a quick answer among the
  // old lines and miss it, while searching from the start could accept the answer to an earlier
  // identical command. An unknown verb is answered differently, so it ends in the timeout.
  std::size_t before = lines(node).size();
  command(node, line);
  return waitFor(node, [&](const std::vector<std::string>& l) {
    for (std::size_t i = before; i < l.size(); ++i)
      if (l[i] == "U done " + line) return true;
    return false;
  }, timeout);
}

// Reads the file afresh on each call; a file that doesn't exist yet gives an empty list.
std::vector<std::string> DriverProcesses::lines(int node) const {
  std::vector<std::string> out;
  std::ifstream in(dir(node) + "/" + launch_.recordFile);
  std::string line;
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

bool DriverProcesses::waitFor(int node, const std::function<bool(const std::vector<std::string>&)>& pred,
                              std::chrono::milliseconds timeout) const {
  // The steady clock keeps the limit unaffected by changes to the system time. The predicate is
  // tested before the deadline, so even a timeout of 0 gets one check.
  auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (pred(lines(node))) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool DriverProcesses::waitForLine(int node, const std::string& needle, std::chrono::milliseconds timeout,
                                  std::size_t from) const {
  return waitFor(node, [&](const std::vector<std::string>& l) {
    // Starting at `from` lets a caller skip lines it has already seen; a `from` past the end
    // simply waits for more lines.
    for (std::size_t i = from; i < l.size(); ++i)
      if (l[i].find(needle) != std::string::npos) return true;
    return false;
  }, timeout);
}

std::string DriverProcesses::traceLog(int node) const {
  // The log wraps to ".bak" after a few thousand lines.
  return ReadFile(dir(node) + "/peergrpd.log.bak") + ReadFile(dir(node) + "/peergrpd.log");
}

void DriverProcesses::kill(int node) {
  // A reference, so that the -1 below lands in the table. Once reaped, the pid may be given to an
  // unrelated process; the marker keeps later calls and the destructor from signalling it.
  pid_t& p = pids_[static_cast<std::size_t>(node - 1)];
  if (p <= 0) return;
  ::kill(p, SIGKILL);
  ::waitpid(p, nullptr, 0);
  p = -1;
}

void DriverProcesses::freeze(int node) {
  // alive() tests only the table entry, so a driver that quit by itself still counts as alive. Its
  // pid stays reserved until it is reaped, so the signal can't reach another process.
  if (alive(node)) ::kill(pid(node), SIGSTOP);
}

void DriverProcesses::thaw(int node) {
  if (alive(node)) ::kill(pid(node), SIGCONT);
}

}  // namespace pgtest
