/*
 * Writes a realm's configuration, creates its database and runs its two daemons as child
 * processes. The constructor picks the ports and writes the files, and env() points each Kerberos
 * program at them. start() builds on both: it creates the database and principals first, then
 * spawns the daemons and waits until their TCP ports accept connections. spawn() records each
 * child in daemons_, from which the destructor stops them.
 */
#include "krb5_realm.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

extern char **environ;

namespace seccmdtest {

namespace {

bool executable(const char *path) { return access(path, X_OK) == 0; }

// Gives a socket bound to the loopback address, or -1 when the port is taken. Port 0 lets the
// kernel choose one, which the caller reads back with getsockname.
int bound(int type, int port) {
  int s = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  if (s < 0 || bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
    if (s >= 0) close(s);
    return -1;
  }
  return s;
}

// count loopback ports free for both TCP and UDP; all held until chosen.
std::vector<int> free_ports(int count) {
  std::vector<int> ports, held;
  for (int tries = 0; tries < 200 && static_cast<int>(ports.size()) < count; ++tries) {
    int t = bound(SOCK_STREAM, 0);
    if (t < 0) continue;
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(t, reinterpret_cast<sockaddr *>(&a), &len);
    int port = ntohs(a.sin_port);
    int u = bound(SOCK_DGRAM, port);
    // The TCP socket is held even when the UDP bind on the same number fails, so the kernel does
    // not offer that port again on the next try.
    held.push_back(t);
    if (u < 0) continue;
    held.push_back(u);
    ports.push_back(port);
  }
  // The ports are given up only here, so that the daemons can bind them later. The result holds
  // fewer than count ports when 200 tries were not enough.
  for (int s : held) close(s);
  return ports;
}

bool accepts(int port) {
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  bool ok = connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
  close(s);
  return ok;
}

}  // namespace

bool Krb5Realm::available() {
  for (const char *p : {"/usr/sbin/krb5kdc", "/usr/sbin/kadmind", "/usr/sbin/kdb5_util", "/usr/sbin/kadmin.local",
                        "/usr/bin/klist", "/usr/bin/kinit"})
    if (!executable(p)) return false;
  return true;
}

Krb5Realm::Krb5Realm() {
  chmod(tmp_.path().c_str(), 0755);
  std::vector<int> ports = free_ports(3);
  // With fewer than three ports the members stay 0, which start() takes as its sign to give up.
  if (ports.size() == 3) {
    kdc_port_ = ports[0];
    kadmind_port_ = ports[1];
    kpasswd_port_ = ports[2];
  }
  configure();
}

Krb5Realm::~Krb5Realm() {
  // All daemons are told to stop before any is waited for, so they shut down side by side. Each
  // then gets up to 100 waits of 20 ms, about 2 seconds.
  for (pid_t p : daemons_) kill(p, SIGTERM);
  for (pid_t p : daemons_) {
    int st;
    for (int i = 0; i < 100 && waitpid(p, &st, WNOHANG) == 0; ++i) usleep(20000);
    // A child already collected no longer exists and kill fails. It succeeds for one that is still
    // there, which is then killed and collected.
    if (kill(p, 0) == 0) {
      kill(p, SIGKILL);
      waitpid(p, &st, 0);
    }
  }
}

// Both files are built from the same port members, so clients look for the daemons where these
// listen. The database, stash and logs all lie in the temporary directory and go away with it.
void Krb5Realm::configure() {
  const std::string r = kRealm, d = tmp_.path();
  const std::string kdc = "127.0.0.1:" + std::to_string(kdc_port_);
  write_file(tmp_.file("krb5.conf"),
             "[libdefaults]\n"
             "  default_realm = " + r + "\n"
             "  dns_lookup_kdc = false\n  dns_lookup_realm = false\n  rdns = false\n"
             "  default_keytab_name = FILE:" + default_keytab() + "\n"
             "  default_ccache_name = FILE:" + d + "/ccache\n"
             "[realms]\n  " + r + " = {\n"
             "    kdc = " + kdc + "\n"
             "    admin_server = 127.0.0.1:" + std::to_string(kadmind_port_) + "\n  }\n");
  write_file(tmp_.file("kdc.conf"),
             "[kdcdefaults]\n"
             "  kdc_listen = " + kdc + "\n  kdc_tcp_listen = " + kdc + "\n"
             "[realms]\n  " + r + " = {\n"
             "    database_name = " + d + "/principal\n"
             "    acl_file = " + d + "/kadm5.acl\n"
             "    key_stash_file = " + d + "/stash\n"
             "    kdc_listen = " + kdc + "\n    kdc_tcp_listen = " + kdc + "\n"
             "    kadmind_listen = 127.0.0.1:" + std::to_string(kadmind_port_) + "\n"
             "    kpasswd_listen = 127.0.0.1:" + std::to_string(kpasswd_port_) + "\n"
             "    max_life = 1h\n"
             "    supported_enctypes = aes256-cts-hmac-sha1-96:normal aes128-cts-hmac-sha1-96:normal\n  }\n"
             "[logging]\n  kdc = FILE:" + d + "/kdc.log\n  admin_server = FILE:" + d + "/kadmind.log\n"
             "  default = FILE:" + d + "/krb5lib.log\n");
  // These names must match the principals that start() creates.
  write_file(tmp_.file("kadm5.acl"), "admin/admin@" + r + " *\nlimited/admin@" + r + " il\n");
}

Env Krb5Realm::env() const {
  return {{"KRB5_CONFIG", tmp_.file("krb5.conf")}, {"KRB5_KDC_PROFILE", tmp_.file("kdc.conf")}};
}

// kadmin.local opens the database directly rather than through kadmind, so it works as soon as the
// database exists, before any daemon runs.
Result Krb5Realm::kadmin_local(const std::string &query) const {
  return run("/usr/sbin/kadmin.local", {"-r", kRealm, "-q", query}, env());
}

// Returns without waiting for the program. argv[0] must be a full path, since execve does not
// search PATH. Standard output and error are appended to log, and standard input is /dev/null.
pid_t Krb5Realm::spawn(const std::vector<std::string> &argv, const std::string &log) {
  Env e = env();
  std::vector<std::string> envs;
  for (char **p = environ; *p; ++p) envs.emplace_back(*p);
  for (const auto &[k, v] : e) envs.push_back(k + "=" + v);
  pid_t pid = fork();
  if (pid == 0) {
    int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    dup2(fd, 1);
    dup2(fd, 2);
    int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    std::vector<char *> a, en;
    for (const std::string &s : argv) a.push_back(const_cast<char *>(s.c_str()));
    a.push_back(nullptr);
    for (const std::string &s : envs) en.push_back(const_cast<char *>(s.c_str()));
    en.push_back(nullptr);
    execve(a[0], a.data(), en.data());
    _exit(127);
  }
  if (pid > 0) daemons_.push_back(pid);
  return pid;
}

bool Krb5Realm::start(std::string *why) {
  if (kdc_port_ == 0) {
    *why = "no free loopback ports";
    return false;
  }
  // The -s option stashes the master key in a file, so that the daemons can start without asking
  // for the password.
  Result db = run("/usr/sbin/kdb5_util", {"-r", kRealm, "create", "-s", "-P", "master-Pw-1"}, env());
  if (db.exit_code != 0) {
    *why = "kdb5_util create: " + db.out + db.err;
    return false;
  }
  for (const std::string &q : {std::string("addprinc -pw ") + kAdminPassword + " admin/admin",
                               std::string("addprinc -pw ") + kLimitedPassword + " limited/admin",
                               std::string("addpol default")}) {
    Result r = kadmin_local(q);
    if (r.exit_code != 0) {
      *why = "kadmin.local " + q + ": " + r.out + r.err;
      return false;
    }
  }
  // The options -n and -nofork keep the daemons in the foreground. The recorded pid is then the
  // daemon itself; one that detached would leave the destructor with the pid of a parent that had
  // already exited.
  spawn({"/usr/sbin/krb5kdc", "-n", "-r", kRealm}, tmp_.file("krb5kdc.out"));
  spawn({"/usr/sbin/kadmind", "-nofork", "-r", kRealm}, tmp_.file("kadmind.out"));
  // 200 rounds with a pause of 50 ms give the daemons about 10 seconds.
  for (int i = 0; i < 200; ++i) {
    if (accepts(kdc_port_) && accepts(kadmind_port_)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  *why = "the daemons did not listen: " + read_file(tmp_.file("krb5kdc.out")) + read_file(tmp_.file("kadmind.out")) +
         read_file(tmp_.file("kadmind.log"));
  return false;
}

}  // namespace seccmdtest
