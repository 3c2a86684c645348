// Nodes on which an administrator makes and runs peer domains with the
// resource commands, from the installed daemons: each namespace node of the
// cluster harness has its subsystem controller, its authentication daemon
// with its own host key (every node trusts the others' keys, as an
// administrator sets up before a domain is made), and the monitoring daemon
// tavd in no domain yet, with the domain manager's and the host manager's
// classes installed (tavd starts domainmgrd and sysgauged when a command needs
// them). domainmgrd itself defines, starts and stops the topology and group
// subsystems (kzpulsar, kzpeergrp) through the controller and restarts tavd in
// the domain (the controller starts tavd again when it ends unasked). The
// nodes share one file system: KZ_TEST_SUBSYS_ENV only moves the daemons'
// paths into each node's directories (and keeps them from a real watchdog
// and the host's system log); everything else is as the installed
// definitions have it. Node k's directory is
// reached through a short link /tmp/pd<pid>-<k> (the controller keeps a
// subsystem's environment text within 1023 bytes, and the paths of these
// settings would not fit under the harness's long names): its monitoring
// daemon's trees are t/v (KZ_TAV_VAR_DIR, KZ_CFG_DIR t/v/cfg), the installed
// tree t/n, the authentication daemon's c; the domain key the reliable
// messaging of the nodes shares is the administrator's file <cfg>/kz_prm.key.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cluster/harness.h"
#include "tests/authsvcd/support/daemon.h"
#include "tests/domainmgrd/cluster/manager_process.h"
#include "tests/tavd/support/tavd_node.h"

namespace pdtest {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

inline constexpr int kTavTcpPort = 12657;
inline const std::string kDomainKey = "8899aabbccddeeff00112233445566778899aabbccddeeff0011223344556677";

inline std::string read_file(const fs::path& p) {
  std::ifstream f(p);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// The live records of a trusted host list file: host name -> key bytes.
inline std::map<std::string, std::string> live_thl(const fs::path& p) {
  std::string b = read_file(p);
  auto word = [&](std::size_t at) {
    return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) << 24 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 16 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 8 |
           static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3]));
  };
  std::map<std::string, std::string> out;
  for (std::size_t at = 0; at + 28 <= b.size();) {
    std::uint32_t size = word(at), active = word(at + 12), idlen = word(at + 20), namelen = word(at + 24);
    if (size < 28 || at + size > b.size() || 28ull + namelen + 1 + idlen > size) break;
    if (active == 2) out[b.substr(at + 28, namelen)] = b.substr(at + 28 + namelen + 1, idlen);
    at += size;
  }
  return out;
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);)
    if (!l.empty()) out.push_back(l);
  return out;
}

class PeerDomainCluster : public ::testing::Test {
 protected:
  // How many nodes the harness makes (every one prepared and started).
  virtual int node_count() { return 3; }
  // How many networks (bridges) connect them: 1 or 2.
  virtual int network_count() { return 1; }
  // Settings the node's monitoring daemon (and the managers it starts) get
  // besides the fixture's: " NAME=value" words.
  virtual std::string extra_tavd_env() { return ""; }
  // The same for node n alone (a setting that names a place of the node).
  virtual std::string node_tavd_env(int) { return ""; }

  void SetUp() override {
    HA_CLUSTER_REQUIRE();
    h_ = std::make_unique<cluster::Harness>(cluster::Options{.nodes = node_count(), .networks = network_count()});
    // The domain managers may restart or halt their machine: each node must
    // be one of its own.
    const std::string own = fs::read_symlink("/proc/self/ns/pid").string();
    for (int n = 1; n <= node_count(); ++n)
      ASSERT_NE(h().pid_namespace(n), own) << "node " << n << " runs in this machine's PID namespace";
    for (int n = 1; n <= node_count(); ++n) {
      std::error_code ec;
      fs::remove_all(base(n), ec);
      fs::create_directory_symlink(h().node_dir(n), base(n));
    }
    for (int n = 1; n <= node_count(); ++n) prepare(n);
    start_host_auth();
    if (HasFatalFailure()) return;
    for (int n = 1; n <= node_count(); ++n) {
      auto m = opctl(n, {"master", "start"});
      ASSERT_TRUE(m.ok()) << m.output;
      define_tavd(n);
      auto st = opctl(n, {"start", "kztav"});
      ASSERT_TRUE(st.ok()) << st.output;
    }
    for (int n = 1; n <= node_count(); ++n)
      ASSERT_TRUE(wait_until([&] { return fs::exists(var(n) / "IW/soc/mc/clsrv"); }, 30s))
          << "tavd on node " << n << " made no client socket\n" << logs(n);
  }

  void TearDown() override {
    if (!h_) return;
    if (HasFailure())
      for (int n = 1; n <= node_count(); ++n) std::cerr << "---- node " << n << "\n" << logs(n);
    for (int n = 1; n <= node_count(); ++n)
      for (const char* s : {"kztav", "kzpeergrp", "kzpulsar"}) opctl(n, {"stop", s, "-c"});
    // Every process of the nodes ends with the harness; then nothing writes
    // through the links any more (a late writer could have made a directory
    // of one).
    h_.reset();
    for (int n = 1; n <= node_count(); ++n) {
      std::error_code ec;
      fs::remove_all(base(n), ec);
    }
  }

  cluster::Harness& h() { return *h_; }

  // ---- a node's places
  fs::path base(int n) { return "/tmp/pd" + std::to_string(::getpid()) + "-" + std::to_string(n); }
  fs::path tav(int n) { return base(n) / "t"; }
  fs::path var(int n) { return tav(n) / "v"; }
  fs::path cfg(int n) { return var(n) / "cfg"; }
  fs::path norq(int n) { return tav(n) / "n"; }
  fs::path cas(int n) { return base(n) / "c"; }
  fs::path sock(int n) { return base(n) / h().dir(n, cluster::Dir::Socket).filename(); }
  fs::path logdir(int n) { return base(n) / h().dir(n, cluster::Dir::Log).filename(); }
  fs::path rundir(int n) { return base(n) / h().dir(n, cluster::Dir::Run).filename(); }
  std::string node_name(int n) { return h().hostname(n); }
  static std::uint64_t node_id(int n) { return 0x5D00000000000000ull + static_cast<std::uint64_t>(n); }

  static void write(const fs::path& p, const std::string& text, fs::perms perms = fs::perms::owner_read |
                                                                                    fs::perms::owner_write) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
    fs::permissions(p, perms);
  }

  // The node's directories, classes, ACL, identity, domain key and the
  // programs the domain manager runs.
  void prepare(int n) {
    for (const char* d : {"v/IW/lck", "v/IW/soc", "v/IW/log/mc/ZEQ.DomainMgr", "v/IW/log/mc/ZEQ.Sysgauge", "v/IW/run",
                          "v/cfg", "v/lck", "tmp", "n/bin", "n/cfg/rmdefs"})
      fs::create_directories(tav(n) / d);
    std::string build = tavdtest::bin("") + "/..";
    for (const std::string& from : {build + "/src/domainmgrd/rmdefs-test", build + "/src/sysgauged/main/rmdefs-test"}) {
      ASSERT_TRUE(fs::exists(from + "/kz_class_ids")) << "classes missing under " << from;
      for (const auto& e : fs::directory_iterator(from)) {
        std::string f = e.path().filename().string();
        if (f == "kz_class_ids") {
          std::ofstream(norq(n) / "cfg/kz_class_ids", std::ios::app) << read_file(e.path());
        } else if (e.path().extension() == ".mdef") {
          // A manager's start condition names a file of the node's own tree.
          std::string text = read_file(e.path());
          for (std::size_t at; (at = text.find("{cfg}")) != std::string::npos;) text.replace(at, 5, cfg(n).string());
          std::ofstream(norq(n) / "cfg/rmdefs" / f, std::ios::trunc) << text;
        } else if (e.is_regular_file()) {
          fs::copy_file(e.path(), norq(n) / "cfg/rmdefs" / f, fs::copy_options::overwrite_existing);
        }
      }
    }
    for (const char* p : {"kzpulsarctrl", "kzpeergrpctrl", "kzpulsar", "kzpeergrp", "pulsard", "peergrpd", "ipnetmon"})
      fs::create_symlink(cluster::Harness::program(p), norq(n) / "bin" / p);
    write(cfg(n) / "kztav.acls", "DEFAULT\n   * * rwax\n");
    write(cfg(n) / "node_identity", "node_id 0x" + hex(node_id(n)) + "\n");
    write(cfg(n) / "kz_prm.key", "# the domain key the administrator gave every node\n" + kDomainKey + "\n");
  }

  static std::string hex(std::uint64_t v) {
    char b[20];
    std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(v));
    return b;
  }

  void spawn_host_auth(int n) {
    h().spawn(n, {.argv = {cluster::Harness::program("authsvcd"), "-b"},
                  .env = {{"KZ_CAS_CONFIG", (cas(n) / "k/authsvcd.cfg").string()},
                          {"KZ_CAS_SOCKETDIR", (cas(n) / "s").string()},
                          {"KZ_CAS_RUNDIR", (cas(n) / "run/authsvc").string()},
                          {"KZ_CAS_LOGDIR", (cas(n) / "log/authsvcd").string()},
                          {"KZ_FFDC_ERRLOG", (cas(n) / "log/errlog").string()},
                          {"KZ_FFDC_SYSLOG", "0"}},
                  .name = "authsvcd"});
  }

  // Node n started again after it went down (its init ended, as a machine
  // that restarted): its authentication daemon, controller and monitoring
  // daemon as at set-up, with the keys, definitions and domain files it had;
  // its domain manager comes with the first command that needs it.
  void restart_node(int n) {
    spawn_host_auth(n);
    auto m = opctl(n, {"master", "start"});
    ASSERT_TRUE(m.ok()) << m.output;
    define_tavd(n);
    auto st = opctl(n, {"start", "kztav"});
    ASSERT_TRUE(st.ok()) << st.output;
    ASSERT_TRUE(wait_until([&] { return cmd(n, "reslist-api", {"-c", "ZEQ.PeerDomain"}, 20s).ok(); }, 120s, 1s))
        << "node " << n << " did not start again\n" << logs(n);
  }

  // Every node's authentication daemon with its own host key; each trusts
  // the others' keys by name and address.
  void start_host_auth() {
    for (int n = 1; n <= node_count(); ++n) {
      for (const char* s : {"k", "s", "run", "log"}) fs::create_directories(cas(n) / s);
      std::ofstream(cas(n) / "k/authsvcd.cfg") << "HBA_PRVKEYFILE = " << (cas(n) / "k/q").string()
                                                 << "\nHBA_PUBKEYFILE = " << (cas(n) / "k/p").string()
                                                 << "\nHBA_THLFILE = " << (cas(n) / "k/t").string()
                                                 << "\nTRACEFILE = " << (cas(n) / "log/trace").string() << "\n";
      spawn_host_auth(n);
    }
    for (int n = 1; n <= node_count(); ++n)
      ASSERT_TRUE(wait_until(
          [&] { return fs::exists(cas(n) / "s/server/.authsvcsrv") && fs::exists(cas(n) / "k/p"); },
          30s))
          << "authsvcd on node " << n << " made no socket or key";
    std::this_thread::sleep_for(1100ms);  // a list changed in a later second is read again
    for (int n = 1; n <= node_count(); ++n)
      for (int o = 1; o <= node_count(); ++o) {
        if (o == n) continue;
        std::string key = castest::key_blob(cas(o) / "k/p");
        castest::trust(cas(n) / "k/t", node_name(o), key);
        castest::trust(cas(n) / "k/t", h().address(o), key);
      }
  }

  std::vector<std::pair<std::string, std::string>> controller_env(int n) {
    return {{"OPCTL_STATE_DIR", (rundir(n) / "opctl").string()},
            {"OPCTL_SOCKET_DIR", (sock(n) / "opctl").string()},
            {"OPCTL_CANCEL_GRACE", "2"}};
  }
  cluster::ExecResult opctl(int n, std::vector<std::string> words, std::chrono::milliseconds limit = 30s) {
    words.insert(words.begin(), cluster::Harness::program("opctl"));
    return h().exec(n, {.argv = words, .env = controller_env(n)}, limit);
  }

  // The settings the topology and group daemons of the node get besides
  // their definitions': their directories and sockets where the installed
  // ones have theirs, the watchdog a file in drill mode, no system log.
  std::string subsystem_env(int n) {
    fs::create_directories(sock(n) / "p");
    fs::create_directories(sock(n) / "g");
    fs::create_directories(rundir(n) / "p");
    std::string l = logdir(n).string(), p = (sock(n) / "p").string();
    return "HB_RUNDIR=" + (rundir(n) / "p").string() + "/ HB_LOGDIR=" + l + " HB_SOCKETDIR=" + p +
           " HB_SERVER_SOCKET=" + p + "/server VIZAD_DRILL=1 VIZAD_DEVICE=" + l + "/watchdog KZ_FFDC_ERRLOG=" + l +
           "/subsys.errlog KZ_FFDC_SYSLOG=0 COHORTD_SUPP_SOCK=" + (sock(n) / "g/client").string() +
           " KZ_TAV_VAR_DIR=" + var(n).string() + " KZ_CFG_DIR=" + cfg(n).string();
  }

  // The settings of the node's monitoring daemon, which the managers it
  // starts inherit.
  std::string tavd_env(int n) {
    return "KZ_TAV_VAR_DIR=" + var(n).string() + " KZ_CFG_DIR=" + cfg(n).string() +
           " KZ_FFDC_ERRLOG=" + (tav(n) / "errlog").string() + " KZ_FFDC_SYSLOG=0 KZ_TAV_INSTALL_DIR=" +
           norq(n).string() + " KZ_TAV_TCP_PORT=" + std::to_string(kTavTcpPort) +
           " KZ_TAV_TCP_ADDRESS=" + h().address(n) + " KZ_CAS_SOCKETDIR=" + (cas(n) / "s").string() +
           " DIZUR_TESTING_PUBK_FILE=" + (cas(n) / "k/p").string() +
           " DIZUR_TESTING_PVTK_FILE=" + (cas(n) / "k/q").string() +
           " DIZUR_TESTING_THL_FILE=" + (cas(n) / "k/t").string() +
           " COHORTD_SUPP_SOCK=" + (sock(n) / "g/client").string() + " KZ_TEST_SUBSYS_ENV='" +
           subsystem_env(n) + "'" + extra_tavd_env() + node_tavd_env(n);
  }

  // The monitoring daemon as the node's subsystem "kztav".
  void define_tavd(int n) {
    std::string env = tavd_env(n);
    EXPECT_LE(env.size(), 1023u) << "the controller takes at most 1023 bytes: " << env;
    opctl(n, {"remove", "kztav"});
    // Started again by the controller when it ends on its own (as it does
    // when its group daemon ends under it).
    auto def = opctl(n, {"define", "kztav", "-p", cluster::Harness::program("tavd"), "-a", "-d all=1 -r", "-e", env, "-R"});
    ASSERT_TRUE(def.ok()) << def.output;
  }

  // ---- the administrator's commands on a node (in local scope unless
  // `scope` names another: "2" the peer domain's)
  cluster::ExecResult cmd(int n, const std::string& program, std::vector<std::string> args,
                          std::chrono::milliseconds limit = 300s, const char* scope = "1") {
    args.insert(args.begin(), cluster::Harness::program(program));
    return h().exec(n,
                    {.argv = args,
                     .env = {{"KZ_TAV_VAR_DIR", var(n).string()},
                             {"KZ_CFG_DIR", cfg(n).string()},
                             {"KZ_MANAGEMENT_SCOPE", scope},
                             {"NLSPATH", "/nonexistent/%N"},
                             {"KZ_CAS_SOCKETDIR", (cas(n) / "s").string()}}},
                    limit);
  }
  // "Name::OpState" style answers of reslist-api -n for one class.
  std::string list(int n, const std::string& what) {
    return cmd(n, "reslist-api", {"-n", "-s", what}, 60s).output;
  }
  // How many resources of a class node n lists with OpState 1.
  int count_online(int n, const std::string& cls) {
    int c = 0;
    for (const std::string& l : lines_of(list(n, cls + "::::OpState")))
      if (l == "OpState::1") ++c;
    return c;
  }
  // The domain's OpState on node n (-1 when the node does not list it).
  int domain_state(int n, const std::string& name) {
    std::string out = cmd(n, "reslist-api", {"-s", "ZEQ.PeerDomain::Name=='" + name + "'::OpState"}, 60s).output;
    std::vector<std::string> l = lines_of(out);
    if (l.size() != 1 || l[0].find_first_not_of("0123456789") != std::string::npos) return -1;
    return std::stoi(l[0]);
  }
  bool wait_domain_state(const std::vector<int>& nodes, const std::string& name, int state,
                         std::chrono::milliseconds limit) {
    return wait_until(
        [&] {
          for (int n : nodes)
            if (domain_state(n, name) != state) return false;
          return true;
        },
        limit, 2s);
  }

  static bool wait_until(const std::function<bool()>& f, std::chrono::milliseconds limit,
                         std::chrono::milliseconds every = 200ms) {
    return cluster::Harness::wait_until(f, limit, every);
  }

  // The committed configuration version of the domain node n is online in,
  // as its manager's GetDomainState answers (the first 64-bit element after
  // the state and the handle); 0 when it answers none.
  unsigned long long config_version(int n) {
    auto r = cmd(n, "resaction-api", {"-c", "ZEQ.PeerDomain::::GetDomainState"}, 60s);
    std::vector<std::string> words;
    for (std::size_t at = 0, next; at <= r.output.size(); at = next + 2) {
      next = r.output.find("::", at);
      if (next == std::string::npos) next = r.output.size();
      words.push_back(r.output.substr(at, next - at));
    }
    for (std::size_t i = 0; i + 1 < words.size(); ++i)
      if (words[i].find("UINT64") != std::string::npos) return std::strtoull(words[i + 1].c_str(), nullptr, 0);
    return 0;
  }
  // The domain's identifier as node n's domain list has it ("" when none).
  std::string domain_id(int n, const std::string& name) {
    for (const std::string& l : lines_of(read_file(cfg(n) / "clusters"))) {
      std::istringstream in(l);
      std::string id, nm;
      in >> id >> nm;
      if (nm == name) return id;
    }
    return "";
  }

  // The pid of the node's live process running `program` (0 when none; a
  // killed one its parent has not reaped yet does not count; nor does the
  // manager's guard, manager_process.h).
  pid_t program_pid(int n, const std::string& program) {
    for (pid_t pid : h().processes_on(n)) {
      std::string dir = "/proc/" + std::to_string(pid);
      if (read_file(dir + "/comm") != program + "\n") continue;
      if (program == "domainmgrd" && started_by_a_manager(pid)) continue;
      std::string stat = read_file(dir + "/stat");
      std::size_t close = stat.rfind(')');
      if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') continue;
      return pid;
    }
    return 0;
  }
  pid_t manager_pid(int n) { return program_pid(n, "domainmgrd"); }

  // A pid of a node's process as the node sees it (what its daemons write
  // down and name files after): each node has a PID namespace of its own.
  static pid_t pid_on_node(pid_t pid) { return cluster::Harness::pid_on_node(pid); }

  std::string manager_trace(int n, const std::string& id = "IW") {
    std::string t = read_file(var(n) / id / "log/mc/ZEQ.DomainMgr/trace");
    return t.size() > 30000 ? t.substr(t.size() - 30000) : t;
  }

  std::string logs(int n) {
    std::string out = "--- tavd error log\n" + read_file(tav(n) / "errlog") + "--- controller\n" +
                      read_file(rundir(n) / "opctl/log/opctlmd.log") + "--- manager trace (IW)\n" +
                      manager_trace(n);
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(var(n), ec)) {
      std::string id = e.path().filename().string();
      if (id.size() != 22) continue;
      out += "--- manager trace (" + id + ")\n" + manager_trace(n, id);
      std::string g = read_file(var(n) / id / "log/kzpeergrp/peergrpd.log");
      out += "--- group daemon log (tail)\n" + (g.size() > 6000 ? g.substr(g.size() - 6000) : g);
    }
    out += "--- subsystems' error log\n" + read_file(logdir(n) / "subsys.errlog");
    out += "--- status\n" + opctl(n, {"status"}).output;
    return out;
  }

  std::unique_ptr<cluster::Harness> h_;
};

}  // namespace pdtest
