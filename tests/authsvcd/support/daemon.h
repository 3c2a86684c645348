// One authsvcd process for a test: a private directory tree (configuration,
// keys, trusted host list, sockets, run and log directories) handed to the
// daemon through its settings and environment, the daemon started with -b
// as a real process, and hbacred runs against its socket, as root or as
// another user. The destructor stops the daemon and removes everything.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "cluster/process_launcher.h"

namespace castest {

struct Hbacred {
  int exit_code = -1;
  std::string output;                 // stdout and stderr
  std::string identity;               // "identity" line, or empty
  std::string key;                    // "key" line's hexadecimal bytes, or empty
  unsigned flags = 0;
};

class Daemon {
 public:
  // `dir` is the tree's root (created); nothing runs yet.
  explicit Daemon(std::filesystem::path dir);
  ~Daemon();
  Daemon(const Daemon &) = delete;
  Daemon &operator=(const Daemon &) = delete;

  // Configuration keys written to the file at start (besides the file names
  // and the trace, which the fixture sets).
  std::map<std::string, std::string> config;

  const std::filesystem::path &dir() const { return dir_; }
  std::filesystem::path private_key() const { return dir_ / "cfg" / "kz_has.qkf"; }
  std::filesystem::path public_key() const { return dir_ / "cfg" / "kz_has.pkf"; }
  std::filesystem::path thl() const { return dir_ / "cfg" / "kz_has.thl"; }
  std::filesystem::path trace() const { return dir_ / "log" / "trace"; }
  std::filesystem::path errlog() const { return dir_ / "log" / "errlog"; }
  std::string socket_path() const;

  // The environment of the daemon and of its clients.
  std::vector<std::pair<std::string, std::string>> env() const;

  // Starts the daemon and waits until it answers (a probe envelope for an
  // unknown service comes back); false when it ended or did not answer in
  // time (its output is in output()). `wait` false only starts it.
  bool start(bool wait = true, std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // SIGTERM and the exit status (nothing when it did not end in time).
  std::optional<int> stop(std::chrono::milliseconds timeout = std::chrono::seconds(5));
  bool running();
  pid_t pid() const { return pid_; }
  void signal(int sig);
  // Waits for the daemon to end by itself.
  std::optional<int> wait(std::chrono::milliseconds timeout);
  std::string output() const;

  // Runs hbacred with args (as uid when given), 10 s at most.
  Hbacred hbacred(const std::vector<std::string> &args, std::optional<uid_t> uid = std::nullopt) const;

  // Waits for a line matching the pattern in the trace.
  bool trace_has(const std::string &pattern, std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

 private:
  std::filesystem::path dir_;
  pid_t pid_ = -1;
};

// The program in the build tree: in HA_BUILD_BIN, else beside the running
// program, else found on the PATH.
std::string program(const std::string &name);

// The bytes of a file, and writing them.
std::string read_bytes(const std::filesystem::path &p);
void write_bytes(const std::filesystem::path &p, const std::string &bytes, unsigned mode = 0644);

// The key blob of a key file (after its 12-byte header).
std::string key_blob(const std::filesystem::path &keyfile);

// Stores host -> public key blob (key type 8194) in a trusted host list file,
// through the host authentication library (the file is created when missing).
void trust(const std::filesystem::path &thl, const std::string &host, const std::string &public_blob);

// One request envelope for the daemon, sent and answered over a fresh
// connection: the reply's body (empty when the daemon closed without one).
std::string round_trip(const std::string &socket_path, const std::string &body,
                       std::chrono::milliseconds timeout = std::chrono::seconds(5));

}  // namespace castest
