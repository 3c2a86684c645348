#include "tests/authsvcd/support/daemon.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "hostauth/thl/thl_store.h"
#include "hostauth/token/host_token.h"

namespace castest {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

void put32(std::string &s, std::uint32_t v) {
  for (int sh = 24; sh >= 0; sh -= 8) s.push_back(static_cast<char>(v >> sh));
}

std::uint32_t get32(const unsigned char *p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// The thread-unsafe environment of this process changes only here.
std::mutex g_env;

}  // namespace

std::string program(const std::string &name) {
  if (const char *bin = std::getenv("HA_BUILD_BIN")) return std::string(bin) + "/" + name;
  // Run by hand from the build tree: the programs are beside this one.
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (!ec && fs::exists(self.parent_path() / name)) return (self.parent_path() / name).string();
  return name;
}

std::string read_bytes(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_bytes(const fs::path &p, const std::string &bytes, unsigned mode) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
  chmod(p.c_str(), mode);
}

std::string key_blob(const fs::path &keyfile) {
  std::string all = read_bytes(keyfile);
  return all.size() > 12 ? all.substr(12) : std::string();
}

void trust(const fs::path &thl, const std::string &host, const std::string &public_blob) {
  std::lock_guard<std::mutex> lock(g_env);
  if (!fs::exists(thl)) write_bytes(thl, "", 0444);
  setenv("DIZUR_TESTING_THL_FILE", thl.c_str(), 1);
  sec_buffer_t token = nullptr;
  if (sec_create_host_token(host.c_str(), static_cast<kz_int32_t>(public_blob.size()), public_blob.data(), 8194,
                            &token) != 0)
    throw std::runtime_error("cannot make a host token");
  int rc = sec_store_host_token(host.c_str(), token);
  sec_release_host_token(&token);
  unsetenv("DIZUR_TESTING_THL_FILE");
  if (rc != 0) throw std::runtime_error("cannot store " + host + " in " + thl.string());
}

std::string round_trip(const std::string &socket_path, const std::string &body, std::chrono::milliseconds timeout) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::snprintf(sa.sun_path, sizeof sa.sun_path, "%s", socket_path.c_str());
  if (connect(fd, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0) {
    close(fd);
    return {};
  }
  std::string frame;
  put32(frame, static_cast<std::uint32_t>(body.size()));
  frame += body;
  if (send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size())) {
    close(fd);
    return {};
  }
  std::string in;
  auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[65536];
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    in.append(buf, static_cast<std::size_t>(n));
    if (in.size() >= 4 && in.size() >= 4 + get32(reinterpret_cast<const unsigned char *>(in.data()))) break;
  }
  close(fd);
  return in.size() >= 4 ? in.substr(4) : std::string();
}

Daemon::Daemon(fs::path dir) : dir_(std::move(dir)) {
  for (const char *d : {"cfg", "soc", "run", "log"}) fs::create_directories(dir_ / d);
  chmod(dir_.c_str(), 0755);
}

Daemon::~Daemon() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    int st;
    waitpid(pid_, &st, 0);
  }
}

std::string Daemon::socket_path() const { return (dir_ / "soc" / "authsvc" / "server" / ".authsvcsrv").string(); }

std::vector<std::pair<std::string, std::string>> Daemon::env() const {
  return {{"KZ_CAS_CONFIG", (dir_ / "cfg" / "authsvcd.cfg").string()},
          {"KZ_CAS_SOCKETDIR", (dir_ / "soc" / "authsvc").string()},
          {"KZ_CAS_RUNDIR", (dir_ / "run" / "authsvc").string()},
          {"KZ_CAS_LOGDIR", (dir_ / "log" / "authsvcd").string()},
          {"KZ_FFDC_ERRLOG", errlog().string()},
          {"KZ_FFDC_SYSLOG", "0"}};
}

bool Daemon::start(bool wait, std::chrono::milliseconds timeout) {
  std::ostringstream cfg;
  std::map<std::string, std::string> all = {{"HBA_PRVKEYFILE", private_key().string()},
                                            {"HBA_PUBKEYFILE", public_key().string()},
                                            {"HBA_THLFILE", thl().string()},
                                            {"TRACEFILE", trace().string()},
                                            {"TRACELEVELS", "_SEC:Info=4,_SEC:Errors=4"}};
  for (const auto &kv : config) all[kv.first] = kv.second;
  for (const auto &kv : all) cfg << kv.first << " = " << kv.second << "\n";
  write_bytes(dir_ / "cfg" / "authsvcd.cfg", cfg.str());
  cluster::ChildSetup setup;
  int out = open((dir_ / "log" / "authsvcd.out").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  setup.out_fd = out;
  pid_ = cluster::launch({program("authsvcd"), "-b"}, cluster::environment_with(env()), setup);
  close(out);
  if (!wait) return true;
  // A probe for an unknown service is answered, and requests are served
  // only once the generator is seeded and the keys are set up.
  std::string probe;
  for (std::uint32_t w : {0x77656D70u, 1u, 0x12345678u, 0u, 0u, 0u, 0u, 0u, 0u}) put32(probe, w);
  auto until = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < until) {
    if (!running()) return false;
    if (!round_trip(socket_path(), probe, 2s).empty()) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

bool Daemon::running() {
  if (pid_ <= 0) return false;
  int st;
  pid_t r = waitpid(pid_, &st, WNOHANG);
  if (r == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

void Daemon::signal(int sig) {
  if (pid_ > 0) kill(pid_, sig);
}

std::optional<int> Daemon::wait(std::chrono::milliseconds timeout) {
  if (pid_ <= 0) return std::nullopt;
  int st = 0;
  if (!cluster::wait_child(pid_, timeout, &st)) return std::nullopt;
  pid_ = -1;
  return st;
}

std::optional<int> Daemon::stop(std::chrono::milliseconds timeout) {
  signal(SIGTERM);
  return wait(timeout);
}

std::string Daemon::output() const { return read_bytes(dir_ / "log" / "authsvcd.out"); }

Hbacred Daemon::hbacred(const std::vector<std::string> &args, std::optional<uid_t> uid) const {
  std::vector<std::string> argv;
  if (uid) {
    argv = {"/usr/bin/setpriv", "--reuid=" + std::to_string(*uid), "--regid=" + std::to_string(*uid),
            "--clear-groups"};
  }
  argv.push_back(program("hbacred"));
  argv.insert(argv.end(), args.begin(), args.end());
  cluster::RunResult r = cluster::run(argv, cluster::environment_with(env()), {}, 10s);
  Hbacred h;
  h.output = r.output;
  h.exit_code = WIFEXITED(r.status) ? WEXITSTATUS(r.status) : -1;
  std::smatch m;
  if (std::regex_search(r.output, m, std::regex("identity (\\S+)"))) h.identity = m[1];
  if (std::regex_search(r.output, m, std::regex("key [0-9a-f]{8} ([0-9a-f]+)"))) h.key = m[1];
  if (std::regex_search(r.output, m, std::regex("flags (\\d+)"))) h.flags = static_cast<unsigned>(std::stoul(m[1]));
  return h;
}

bool Daemon::trace_has(const std::string &pattern, std::chrono::milliseconds timeout) const {
  std::regex re(pattern);
  auto until = std::chrono::steady_clock::now() + timeout;
  do {
    std::ifstream in(trace());
    std::string line;
    while (std::getline(in, line))
      if (std::regex_search(line, re)) return true;
    if (timeout.count() > 0) std::this_thread::sleep_for(20ms);
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

}  // namespace castest
