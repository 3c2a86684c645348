// authsvcd across hosts: each node of a test cluster (its own network, UTS and
// mount namespaces and its own configuration directory) runs its daemon; a
// user on node1 acquires credentials for a service on node2 and node2's
// daemon checks them. Then what must fail does: a wrong presenting user, a
// host node2 does not trust, node1's keys regenerated, expired credentials;
// and what must keep working does: version 2 by address, mutual
// authentication, credentials as a newer release writes them, a reload after
// the trusted host list changed, and the daemon under the subsystem
// controller.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "cluster/harness.h"
#include "tests/authsvcd/support/daemon.h"
#include "tests/authsvcd/support/forge.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Result {
  int exit_code = -1;
  std::string output, identity, key;
};

// One daemon per node of a harness, with its tree in the node's directories.
class Nodes {
 public:
  explicit Nodes(int n) : h_({.nodes = n}) {}
  cluster::Harness &h() { return h_; }

  fs::path cfg(int node) { return h_.dir(node, cluster::Dir::Config); }
  fs::path thl(int node) { return cfg(node) / "kz_has.thl"; }
  fs::path pubkey(int node) { return cfg(node) / "kz_has.pkf"; }
  fs::path trace(int node) { return h_.dir(node, cluster::Dir::Log) / "trace"; }
  fs::path file(int node, const std::string &name) { return h_.dir(node, cluster::Dir::Run) / name; }

  std::vector<std::pair<std::string, std::string>> env(int node) {
    return {{"KZ_CAS_CONFIG", (cfg(node) / "authsvcd.cfg").string()},
            {"KZ_CAS_SOCKETDIR", (h_.dir(node, cluster::Dir::Socket) / "authsvc").string()},
            {"KZ_CAS_RUNDIR", (h_.dir(node, cluster::Dir::Run) / "authsvc").string()},
            {"KZ_CAS_LOGDIR", (h_.dir(node, cluster::Dir::Log) / "authsvcd").string()},
            {"KZ_FFDC_ERRLOG", (h_.dir(node, cluster::Dir::Log) / "errlog").string()},
            {"KZ_FFDC_SYSLOG", "0"}};
  }

  void configure(int node, const std::string &extra = "") {
    std::ofstream(cfg(node) / "authsvcd.cfg")
        << "HBA_PRVKEYFILE = " << (cfg(node) / "kz_has.qkf").string() << "\n"
        << "HBA_PUBKEYFILE = " << pubkey(node).string() << "\n"
        << "HBA_THLFILE = " << thl(node).string() << "\n"
        << "TRACEFILE = " << trace(node).string() << "\n"
        << "TRACELEVELS = _SEC:Info=4,_SEC:Errors=4\n"
        << extra;
  }

  // The trace's size now, to look only at what follows.
  std::uintmax_t mark(int node) {
    std::error_code ec;
    std::uintmax_t size = fs::file_size(trace(node), ec);
    return ec ? 0 : size;
  }

  bool trace_has(int node, const std::string &pattern, std::uintmax_t since = 0, std::chrono::milliseconds timeout = 10s) {
    std::regex re(pattern);
    return cluster::Harness::wait_until(
        [&] {
          std::ifstream in(trace(node));
          in.seekg(static_cast<std::streamoff>(since));
          std::string line;
          while (std::getline(in, line))
            if (std::regex_search(line, re)) return true;
          return false;
        },
        timeout);
  }

  void start(int node, const std::string &extra = "") {
    configure(node, extra);
    const std::uintmax_t since = mark(node);
    procs_[node] = h_.spawn(node, {.argv = {castest::program("authsvcd"), "-b"}, .env = env(node), .name = "authsvcd"});
    ASSERT_TRUE(trace_has(node, "dispatching", since)) << h_.hostname(node) << ": the daemon never became ready";
  }

  // Starts the daemon without waiting for it to become ready.
  void spawn_only(int node) {
    procs_[node] = h_.spawn(node, {.argv = {castest::program("authsvcd"), "-b"}, .env = env(node), .name = "authsvcd"});
  }

  void stop(int node) {
    std::optional<int> st = h_.stop(procs_.at(node), 3s);
    ASSERT_TRUE(st.has_value());
    EXPECT_TRUE(WIFEXITED(*st) && WEXITSTATUS(*st) == 0) << cluster::describe_status(*st);
  }

  void signal(int node, int sig) { h_.signal(procs_.at(node), sig); }

  Result hbacred(int node, std::vector<std::string> args, bool as_nobody = false) {
    std::vector<std::string> argv;
    if (as_nobody) argv = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    argv.push_back(castest::program("hbacred"));
    argv.insert(argv.end(), args.begin(), args.end());
    cluster::ExecResult r = h_.exec(node, {.argv = argv, .env = env(node)}, 10s);
    Result out{r.exit_code(), r.output, "", ""};
    std::smatch m;
    if (std::regex_search(r.output, m, std::regex("identity (\\S+)"))) out.identity = m[1];
    if (std::regex_search(r.output, m, std::regex("key [0-9a-f]{8} ([0-9a-f]+)"))) out.key = m[1];
    return out;
  }

  // node `truster` lists node `trusted` under its name and address.
  void trust(int truster, int trusted) {
    const std::string blob = castest::key_blob(pubkey(trusted));
    ASSERT_FALSE(blob.empty());
    castest::trust(thl(truster), h_.hostname(trusted), blob);
    castest::trust(thl(truster), h_.address(trusted), blob);
  }

  // Moves a credentials file made on one node to another.
  void carry(int from, const std::string &name, int to) {
    fs::copy_file(file(from, name), file(to, name), fs::copy_options::overwrite_existing);
    fs::permissions(file(to, name), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    // Other users on the node read it too (the harness's tree is private).
    for (const fs::path &d : {h_.root(), h_.node_dir(to), h_.dir(to, cluster::Dir::Run)})
      fs::permissions(d, fs::perms::others_exec | fs::perms::group_exec, fs::perm_options::add);
  }

 private:
  cluster::Harness h_;
  std::map<int, cluster::Proc> procs_;
};

TEST(AuthCluster, CredentialsFromOneHostAreCheckedOnAnother) {
  HA_CLUSTER_REQUIRE();
  Nodes n(3);
  for (int k = 1; k <= 3; k++) n.start(k);
  for (int k = 1; k <= 3; k++)
    ASSERT_TRUE(fs::exists(n.thl(k)) && fs::exists(n.pubkey(k))) << "a clean start makes keys and the list";
  n.trust(1, 2);
  n.trust(2, 1);
  const std::string creds = n.file(1, "creds").string();

  // node1's root asks for node2's root; node2's root checks.
  Result a = n.hbacred(1, {"acquire", "root", "node2", n.file(1, "creds").string()});
  ASSERT_EQ(a.exit_code, 0) << a.output;
  ASSERT_EQ(a.key.size(), 16u) << "node2 is trusted: the credentials carry a session key";
  n.carry(1, "creds", 2);
  Result b = n.hbacred(2, {"authenticate", n.file(2, "creds").string()});
  ASSERT_EQ(b.exit_code, 0) << b.output;
  EXPECT_EQ(b.identity, "root@node1");
  EXPECT_EQ(b.key, a.key) << "both hosts hold the same session key";

  Result wrong = n.hbacred(2, {"authenticate", n.file(2, "creds").string()}, true);
  EXPECT_EQ(wrong.exit_code, 31) << "a presenting user other than the target: " << wrong.output;

  // Version 2, the target named by its address: the client by node1's addresses.
  Result v2 = n.hbacred(1, {"acquire", "-2", "root", n.h().address(2), n.file(1, "v2").string()});
  ASSERT_EQ(v2.exit_code, 0) << v2.output;
  n.carry(1, "v2", 2);
  Result v2b = n.hbacred(2, {"authenticate", n.file(2, "v2").string()});
  ASSERT_EQ(v2b.exit_code, 0) << v2b.output;
  EXPECT_EQ(v2b.identity, "root@" + n.h().address(1));
  EXPECT_EQ(v2b.key, v2.key);

  // Version 2, the target named by its name: the client by node1's own name.
  Result v2n = n.hbacred(1, {"acquire", "-2", "root", "node2", n.file(1, "v2n").string()});
  ASSERT_EQ(v2n.exit_code, 0) << v2n.output;
  n.carry(1, "v2n", 2);
  Result v2nb = n.hbacred(2, {"authenticate", n.file(2, "v2n").string()});
  ASSERT_EQ(v2nb.exit_code, 0) << "version 2 credentials by name never verified: " << v2nb.output;
  EXPECT_EQ(v2nb.identity, "root@node1");
  EXPECT_EQ(v2nb.key, v2n.key);
  EXPECT_EQ(n.hbacred(1, {"authenticate", n.file(1, "v2n").string()}).exit_code, 31)
      << "made for node2, presented on node1";
  Result v2m = n.hbacred(2, {"mutual", n.file(2, "v2n").string(), n.file(2, "v2back").string()});
  ASSERT_EQ(v2m.exit_code, 0) << v2m.output;
  n.carry(2, "v2back", 1);
  Result v2back = n.hbacred(1, {"authenticate", n.file(1, "v2back").string()});
  EXPECT_EQ(v2back.exit_code, 0) << "mutual by name: " << v2back.output;
  EXPECT_EQ(v2back.identity, "root@node2");

  // Mutual: node2 checks and answers with credentials back to node1's root.
  Result m = n.hbacred(2, {"mutual", n.file(2, "creds").string(), n.file(2, "back").string()});
  ASSERT_EQ(m.exit_code, 0) << m.output;
  EXPECT_EQ(m.identity, "root@node1");
  n.carry(2, "back", 1);
  Result back = n.hbacred(1, {"authenticate", n.file(1, "back").string()});
  ASSERT_EQ(back.exit_code, 0) << back.output;
  EXPECT_EQ(back.identity, "root@node2");

  // node3 is not in node2's list: its credentials are refused with 16.
  Result c = n.hbacred(3, {"acquire", "root", "node2", n.file(3, "creds3").string()});
  ASSERT_EQ(c.exit_code, 0) << c.output;
  EXPECT_TRUE(c.key.empty()) << "node3 does not trust node2: no session key";
  n.carry(3, "creds3", 2);
  Result c2 = n.hbacred(2, {"authenticate", n.file(2, "creds3").string()});
  EXPECT_EQ(c2.exit_code, 16) << c2.output;
  EXPECT_NE(c2.output.find("2649-134"), std::string::npos);

  // Listed now, and reloaded on SIGHUP: the same credentials pass.
  n.trust(2, 3);
  const std::uintmax_t before_hup = n.mark(2);
  n.signal(2, SIGHUP);
  EXPECT_TRUE(n.trace_has(2, "trusted host list cache reloaded", before_hup)) << "the reload after the list changed";
  Result c3 = n.hbacred(2, {"authenticate", n.file(2, "creds3").string()});
  EXPECT_EQ(c3.exit_code, 0) << c3.output;
  EXPECT_EQ(c3.identity, "root@node3");

  // node1's keys made anew: node2 still lists the old key and refuses.
  n.stop(1);
  fs::remove(n.cfg(1) / "kz_has.qkf");
  fs::remove(n.pubkey(1));
  n.start(1);
  Result fresh = n.hbacred(1, {"acquire", "root", "node2", n.file(1, "fresh").string()});
  ASSERT_EQ(fresh.exit_code, 0) << fresh.output;
  n.carry(1, "fresh", 2);
  Result stale = n.hbacred(2, {"authenticate", n.file(2, "fresh").string()});
  EXPECT_EQ(stale.exit_code, 12) << "signed with a key node2 does not list for node1: " << stale.output;

  // Expired: node2 with a time-to-live of 2 seconds.
  n.trust(2, 1);
  n.stop(2);
  n.start(2, "HBA_CRED_TIMETOLIVE = 2\n");
  Result now = n.hbacred(1, {"acquire", "root", "node2", n.file(1, "ttl").string()});
  ASSERT_EQ(now.exit_code, 0);
  n.carry(1, "ttl", 2);
  EXPECT_EQ(n.hbacred(2, {"authenticate", n.file(2, "ttl").string()}).exit_code, 0) << "fresh";
  std::this_thread::sleep_for(3500ms);
  Result late = n.hbacred(2, {"authenticate", n.file(2, "ttl").string()});
  EXPECT_EQ(late.exit_code, 33) << late.output;
  EXPECT_NE(late.output.find("2649-129"), std::string::npos);
}

// Credentials forged for node1 and presented on node2 are refused; node2's
// queue fills while its key set-up waits for the list's lock, a request
// beyond its room is answered busy, and the queued ones are served after.
TEST(AuthCluster, ForgeriesAreRefusedAndAFullQueueIsBusy) {
  HA_CLUSTER_REQUIRE();
  Nodes n(2);
  n.start(1);
  n.start(2);
  n.trust(2, 1);
  castest::trust(n.thl(2), "legacy", castest::legacy_public_key());
  castest::CredSpec base;
  base.client_host = "node1";
  base.target = "root@node2";
  const std::string priv1 = castest::key_blob(n.cfg(1) / "kz_has.qkf");
  for (const castest::Forgery &f : castest::forgeries(base, priv1)) {
    castest::write_bytes(n.file(2, "forged"), f.creds);
    Result r = n.hbacred(2, {"authenticate", n.file(2, "forged").string()});
    EXPECT_NE(r.exit_code, 0) << f.what << ": " << r.output;
    EXPECT_TRUE(r.identity.empty()) << f.what;
  }
  castest::write_bytes(n.file(2, "forged"), castest::forge_signed(base, priv1));
  EXPECT_EQ(n.hbacred(2, {"authenticate", n.file(2, "forged").string()}).identity, "root@node1")
      << "the same credentials, honestly signed, pass";
  // node1 as a newer release would write them: items node2 has no field for
  // in every record and host list, bytes after the end labels.
  Result v2 = n.hbacred(1, {"acquire", "-2", "root", n.h().address(2), n.file(1, "v2").string()});
  ASSERT_EQ(v2.exit_code, 0) << v2.output;
  for (const std::string &made : {std::string("forged"), std::string("v2")}) {
    castest::CredSpec newer =
        castest::spec_of(castest::read_bytes(made == "v2" ? n.file(1, "v2") : n.file(2, "forged")), priv1);
    newer.newer_items = true;
    newer.after_encdata = std::string("\x00\x01", 2);
    newer.after_creds = "more";
    castest::write_bytes(n.file(2, "newer"), castest::forge_signed(newer, priv1));
    Result r = n.hbacred(2, {"authenticate", n.file(2, "newer").string()});
    EXPECT_EQ(r.exit_code, 0) << made << ": " << r.output;
    EXPECT_EQ(r.identity.substr(0, 5), "root@") << made;
  }

  n.stop(2);
  auto lock = std::make_unique<castest::FileWriteLock>(n.thl(2).string());
  ASSERT_TRUE(lock->held());
  n.configure(2, "RQUEUESIZE = 2\n");
  n.spawn_only(2);
  ASSERT_TRUE(cluster::Harness::wait_until(
      [&] { return fs::exists(n.h().dir(2, cluster::Dir::Socket) / "authsvc" / "server" / ".authsvcsrv"); }, 5s));
  std::vector<std::thread> clients;
  std::vector<Result> queued(2);
  for (int i = 0; i < 2; i++) {
    clients.emplace_back(
        [&, i] { queued[i] = n.hbacred(2, {"acquire", "root", "node2", n.file(2, "q" + std::to_string(i)).string()}); });
    std::this_thread::sleep_for(300ms);
  }
  Result busy = n.hbacred(2, {"acquire", "root", "node2", n.file(2, "busy").string()});
  EXPECT_EQ(busy.exit_code, 109) << busy.output;
  lock.reset();
  for (auto &t : clients) t.join();
  for (const Result &r : queued) EXPECT_EQ(r.exit_code, 0) << "queued during the key set-up: " << r.output;
}

// The daemon as the controller starts it: no -b, its single-instance
// protection, status active, and the controller's stop.
TEST(AuthCluster, RunsUnderTheSubsystemController) {
  HA_CLUSTER_REQUIRE();
  Nodes n(1);
  n.configure(1);
  cluster::Harness &h = n.h();
  fs::create_directories(h.dir(1, cluster::Dir::Run) / "opctl");
  fs::create_directories(h.dir(1, cluster::Dir::Socket) / "opctl");
  std::vector<std::pair<std::string, std::string>> ctl = {
      {"OPCTL_STATE_DIR", (h.dir(1, cluster::Dir::Run) / "opctl").string()},
      {"OPCTL_SOCKET_DIR", (h.dir(1, cluster::Dir::Socket) / "opctl").string()},
      {"OPCTL_CANCEL_GRACE", "2"}};
  auto opctl = [&](std::vector<std::string> words) {
    words.insert(words.begin(), cluster::Harness::program("opctl"));
    return h.exec(1, {.argv = words, .env = ctl}, 10s);
  };
  std::string env;
  for (const auto &kv : n.env(1)) env += (env.empty() ? "" : " ") + kv.first + "=" + kv.second;
  ASSERT_TRUE(opctl({"master", "start"}).ok());
  cluster::ExecResult def = opctl({"define", "authsvc", "-p", castest::program("authsvcd"), "-c", "signals", "-e", env});
  ASSERT_TRUE(def.ok()) << def.output;
  cluster::ExecResult st = opctl({"start", "authsvc"});
  ASSERT_TRUE(st.ok()) << st.output;
  ASSERT_TRUE(n.trace_has(1, "dispatching")) << "started by the controller";
  Result a = n.hbacred(1, {"acquire", "root", "node1", n.file(1, "c").string()});
  ASSERT_EQ(a.exit_code, 0) << a.output;
  Result b = n.hbacred(1, {"authenticate", n.file(1, "c").string()});
  EXPECT_EQ(b.exit_code, 0) << b.output;
  EXPECT_EQ(b.identity, "root@node1");
  cluster::ExecResult status = opctl({"status", "authsvc"});
  EXPECT_NE(status.output.find("active"), std::string::npos) << status.output;
  // A second copy from a shell without -b: not started by the controller.
  cluster::ExecResult again = h.exec(1, {.argv = {castest::program("authsvcd")}, .env = n.env(1)}, 10s);
  EXPECT_EQ(again.exit_code(), 1) << again.output;
  // Its report is the error-log entry of the daemon library's refusal.
  EXPECT_NE(castest::read_bytes(h.dir(1, cluster::Dir::Log) / "errlog").find("detected by routine dae_init"),
            std::string::npos);
  EXPECT_EQ(again.output.find("2649-001"), std::string::npos) << again.output;
  cluster::ExecResult stop = opctl({"stop", "authsvc"});
  EXPECT_TRUE(stop.ok()) << stop.output;
  EXPECT_TRUE(cluster::Harness::wait_until(
      [&] { return opctl({"status", "authsvc"}).output.find("inoperative") != std::string::npos; }, 5s))
      << "stopped by the controller";
  EXPECT_FALSE(fs::exists(h.dir(1, cluster::Dir::Socket) / "authsvc" / "server" / ".authsvcsrv"));
  opctl({"master", "stop"});
}

}  // namespace
