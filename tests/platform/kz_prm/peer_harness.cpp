/*
 * Drives prmpeer child processes through two pipes each: commands go to the child's standard
 * input, and its standard output comes back as lines kept in memory. Output is read only while a
 * wait or a drain runs, in the caller's thread. A cluster picks the ports, writes the node table
 * and only then starts its peers, which learn the table's path from their environment. Stopping a
 * node keeps its collected lines; starting it again through the cluster replaces the peer object,
 * lines included.
 */
#include "peer_harness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

namespace kzprm::test {
namespace {

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string binDir() {
  const char* b = std::getenv("HA_BUILD_BIN");
  return b ? b : "build/bin";
}

}  // namespace

// Port 0 in the zeroed address makes the kernel choose. The socket is closed again before
// returning, so another process can take the port before a peer binds it; Cluster::start covers
// that by trying again with new ports.
int freeUdpPort() {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  socklen_t len = sizeof sa;
  getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  close(fd);
  return ntohs(sa.sin_port);
}

// The space put before the key stops it from matching the tail of a longer key. Base 0 takes
// decimal and hexadecimal: " rc=-1" gives -1 and " flags=0x10" gives 16.
long field(const std::string& line, const std::string& key) {
  std::string k = " " + key + "=";
  auto pos = line.find(k);
  if (pos == std::string::npos) return -999999;
  return std::strtol(line.c_str() + pos + k.size(), nullptr, 0);
}

Peer::Peer(int node, std::string bin, std::vector<std::string> env, std::vector<std::string> args)
    : node_(node), bin_(std::move(bin)), env_(std::move(env)), args_(std::move(args)) {}

Peer::~Peer() { kill(); }

bool Peer::start() {
  int inPipe[2], outPipe[2];
  // Close-on-exec keeps these ends out of peers forked later; a stray copy of the write end would
  // hold back end of file here. dup2 clears the flag on descriptors 0 and 1, so those two survive
  // execv.
  if (pipe2(inPipe, O_CLOEXEC) != 0 || pipe2(outPipe, O_CLOEXEC) != 0) return false;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(inPipe[0], 0);
    dup2(outPipe[1], 1);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(bin_.c_str()));
    for (auto& a : args_) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // putenv replaces an entry of the same name, so a later element of env_ wins over an earlier
    // one and over the inherited environment.
    for (auto& e : env_) putenv(const_cast<char*>(e.c_str()));
    execv(bin_.c_str(), argv.data());
    _exit(127);
  }
  close(inPipe[0]);
  close(outPipe[1]);
  if (pid < 0) {
    close(inPipe[1]);
    close(outPipe[0]);
    return false;
  }
  pid_ = pid;
  in_ = inPipe[1];
  out_ = outPipe[0];
  lines_.clear();
  partial_.clear();
  scanned_ = 0;
  // The first line starting with "init" decides, so a reported failure returns at once instead of
  // using up the 5 seconds.
  auto line = waitFor([](const std::string& l) { return l.rfind("init", 0) == 0; }, 5000);
  return line && line->rfind("init ok", 0) == 0;
}

void Peer::kill() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    // Forgetting the reaped pid keeps a second call, such as the destructor's, from signalling a
    // process that has since been given the same number.
    pid_ = -1;
  }
  if (in_ >= 0) close(in_);
  if (out_ >= 0) close(out_);
  in_ = out_ = -1;
}

void Peer::command(const std::string& line) {
  if (in_ < 0) return;
  std::string l = line + "\n";
  [[maybe_unused]] ssize_t n = write(in_, l.data(), l.size());
}

bool Peer::readSome(int timeoutMs) {
  if (out_ < 0) return false;
  pollfd p{out_, POLLIN, 0};
  if (poll(&p, 1, timeoutMs) <= 0) return false;
  char buf[8192];
  ssize_t n = read(out_, buf, sizeof buf);
  if (n <= 0) {
    close(out_);
    out_ = -1;
    return false;
  }
  partial_.append(buf, static_cast<size_t>(n));
  // A read can end in the middle of a line. After "recv a\nres" the first part becomes a line and
  // "res" stays in partial_ until its newline arrives.
  for (size_t nl; (nl = partial_.find('\n')) != std::string::npos;) {
    lines_.push_back(partial_.substr(0, nl));
    partial_.erase(0, nl + 1);
  }
  return true;
}

// scanned_ moves past each line tested, matching or not, so a later wait never returns to it:
// after waiting for "result", an earlier "sent" is found only through lines().
std::optional<std::string> Peer::waitFor(const std::function<bool(const std::string&)>& match,
                                         int timeoutMs) {
  const int64_t deadline = nowMs() + timeoutMs;
  for (;;) {
    for (; scanned_ < lines_.size(); ++scanned_)
      if (match(lines_[scanned_])) return lines_[scanned_++];
    int64_t left = deadline - nowMs();
    if (left <= 0) return std::nullopt;
    readSome(static_cast<int>(std::min<int64_t>(left, 100)));
  }
}

std::optional<std::string> Peer::waitForPrefix(const std::string& prefix, int timeoutMs) {
  return waitFor([&](const std::string& l) { return l.rfind(prefix, 0) == 0; }, timeoutMs);
}

void Peer::drain(int ms) {
  const int64_t deadline = nowMs() + ms;
  for (int64_t left; (left = deadline - nowMs()) > 0;) readSome(static_cast<int>(left));
}

std::vector<std::string> Peer::lines(const std::string& prefix) const {
  std::vector<std::string> out;
  for (auto& l : lines_)
    if (l.rfind(prefix, 0) == 0) out.push_back(l);
  return out;
}

std::string Peer::transcript() const {
  std::string t;
  for (auto& l : lines_) t += "  node " + std::to_string(node_) + ": " + l + "\n";
  return t;
}

Cluster::Cluster(std::vector<int> nodes, std::vector<std::string> extraEnv)
    : nodes_(std::move(nodes)), env_(std::move(extraEnv)) {
  const char* tmp = std::getenv("TMPDIR");
  std::string templ = std::string(tmp && *tmp ? tmp : "/tmp") + "/kz_prm_test.XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  dir_ = mkdtemp(buf.data()) ? buf.data() : "";
}

Cluster::~Cluster() {
  for (auto& [node, p] : peers_) delete p;
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

// An empty argument keeps the extra lines of an earlier call. The rename swaps the finished table
// in whole, so a peer reading it meanwhile never sees half of it.
void Cluster::writeTable(const std::string& extraLines) {
  if (!extraLines.empty()) extra_ = extraLines;
  std::ofstream f(dir_ + "/nodes.tmp");
  f << "# node address port\n";
  for (int n : nodes_) f << n << " 127.0.0.1 " << ports_[n] << "\n";
  f << extra_;
  f.close();
  std::filesystem::rename(dir_ + "/nodes.tmp", dir_ + "/nodes");
}

// Deleting the old peer first kills its process and so frees the UDP port for the new one.
// References obtained from peer(node) before this call are dead afterwards.
bool Cluster::startNode(int node, std::vector<std::string> moreEnv) {
  if (peers_.count(node)) {
    delete peers_[node];
    peers_.erase(node);
  }
  std::vector<std::string> env = env_;
  env.push_back("KZ_PRM_NODES=" + dir_ + "/nodes");
  env.push_back("KZ_PRM_LOCAL_NODE=" + std::to_string(node));
  env.push_back("KZ_PRM_TRACE_FILE=" + dir_ + "/trace." + std::to_string(node));
  for (auto& e : moreEnv) env.push_back(e);
  auto* p = new Peer(node, binDir() + "/prmpeer", env,
                     {"--service", "port=" + std::to_string(ports_[node]), "--retry-ms", "100"});
  peers_[node] = p;
  return p->start();
}

void Cluster::stopNode(int node) {
  if (peers_.count(node)) peers_[node]->kill();
}

bool Cluster::start(const std::vector<int>& down) {
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::set<int> used;
    for (int n : nodes_) {
      int port = freeUdpPort();
      // Each probe closes its socket, so the kernel may offer the same port twice; the set keeps
      // the nodes of one table apart.
      for (int i = 0; i < 20 && used.count(port); ++i) port = freeUdpPort();
      used.insert(port);
      ports_[n] = port;
    }
    writeTable();
    bool all = true;
    for (int n : nodes_) {
      if (std::find(down.begin(), down.end(), n) != down.end()) continue;
      if (!startNode(n)) {
        all = false;
        break;
      }
    }
    if (all) return true;
    for (auto& [node, p] : peers_) p->kill();
  }
  return false;
}

}  // namespace kzprm::test
