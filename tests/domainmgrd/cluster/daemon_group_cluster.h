// Three hosts of one peer domain "tdom", each running the installed pulsard,
// ipnetmon and peergrpd (the group cluster of the group daemon's tests) and
// tavd in the domain (the peer cluster of the monitoring daemon's tests), with
// the domain manager's classes installed: the monitoring daemon starts
// domainmgrd when a command needs it. Each node knows the domain as its
// creation leaves it (a row of the peer-domain class's table in the node's
// own tree, the node to be online in it), and each domain manager takes the
// test's lines on its control channel ("KZ_DMG_TEST_SOCKET", the daemon's
// test setting), since the domain's online sequence is not what these tests
// are about: they join, propose, and read the daemon group's state.
#pragma once

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "domainmgrd/peerdomain/peer_domain_defs.h"
#include "platform/kz_cu/cu_rsrc_id.h"
#include "platform/norq_rmf/rm_table.h"
#include "platform/norq_rmf/rm_tree.h"
#include "tests/authsvcd/support/daemon.h"
#include "tests/domainmgrd/cluster/manager_process.h"
#include "tests/tavd/cluster/peers_cluster.h"

namespace dmgtest {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The domain's resource handle on every node, and its identifier.
inline kz_resource_handle_t domain_handle() {
  kz_resource_handle_t h{};
  h.header = 0x1e;
  h.id1 = 0x2a5f0c11;
  h.id2 = 0x00000001;
  h.id3 = 0x4d474454;
  h.id4 = 0x00000007;
  return h;
}
inline std::string domain_id() {
  kz_resource_handle_t h = domain_handle();
  std::uint32_t ids[4] = {h.id1, h.id2, h.id3, h.id4};
  char out[CU_RSRC_ID_TEXT_LENGTH + 1];
  return cu_rsrc_id_to_string_1(ids, out);
}

// One line to a control channel and its one-line answer ("" when it does not
// answer within `limit`).
inline std::string control_line(const fs::path& socket, const std::string& line, std::chrono::milliseconds limit) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", socket.c_str());
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    std::string l = line + "\n";
    (void)!::send(fd, l.data(), l.size(), MSG_NOSIGNAL);
    auto deadline = std::chrono::steady_clock::now() + limit;
    char buf[4096];
    while (reply.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd pf{fd, POLLIN, 0};
      if (::poll(&pf, 1, 200) <= 0) continue;
      ssize_t got = ::read(fd, buf, sizeof buf);
      if (got <= 0) break;
      reply.append(buf, static_cast<std::size_t>(got));
    }
  }
  ::close(fd);
  while (!reply.empty() && reply.back() == '\n') reply.pop_back();
  return reply;
}

class DaemonGroupCluster : public peerstest::PeersCluster {
 protected:
  void SetUp() override {
    before_start = [this] {
      // The domain managers may restart or halt their machine: each node
      // must be one of its own.
      const std::string own = fs::read_symlink("/proc/self/ns/pid").string();
      for (int n = 1; n <= 3; ++n)
        ASSERT_NE(h().pid_namespace(n), own) << "node " << n << " runs in this machine's PID namespace";
      start_host_auth();
      for (int n = 1; n <= 3; ++n) {
        install_domain_manager(n);
        // The monitoring daemons listen for other nodes on one TCP port.
        extra_env[n] = "KZ_DMG_TEST_SOCKET=" + ctl(n).string() + " KZ_TAV_TCP_PORT=12657 KZ_TAV_TCP_ADDRESS=" +
                       h().address(n) + " KZ_CAS_SOCKETDIR=" + (cas(n) / "soc/authsvc").string();
        extra_args[n] = "-r";
      }
    };
    peerstest::PeersCluster::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    for (int n = 1; n <= 3; ++n)
      ASSERT_TRUE(start_manager(n)) << "domainmgrd did not start on node " << n << "; the listing said: "
                                    << last_command_ << "\n" << logs(n) << "--- manager trace\n" << manager_trace(n);
  }

  fs::path ctl(int n) { return h().node_dir(n) / "dmg.ctl"; }
  fs::path cas(int n) { return h().node_dir(n) / "cas"; }

  // Which nodes a node's authentication daemon trusts (by name and address).
  std::map<int, std::vector<int>> trusts = {{1, {2, 3}}, {2, {1, 3}}, {3, {1, 2}}};

  // Every node's authentication daemon with its own host key; each trusts
  // the keys `trusts` names.
  void start_host_auth() {
    for (int n = 1; n <= 3; ++n) {
      for (const char* s : {"cfg", "soc", "run", "log"}) fs::create_directories(cas(n) / s);
      std::ofstream(cas(n) / "cfg/authsvcd.cfg") << "HBA_PRVKEYFILE = " << (cas(n) / "cfg/kz_has.qkf").string()
                                                 << "\nHBA_PUBKEYFILE = " << (cas(n) / "cfg/kz_has.pkf").string()
                                                 << "\nHBA_THLFILE = " << (cas(n) / "cfg/kz_has.thl").string()
                                                 << "\nTRACEFILE = " << (cas(n) / "log/trace").string() << "\n";
      h().spawn(n, {.argv = {cluster::Harness::program("authsvcd"), "-b"},
                    .env = {{"KZ_CAS_CONFIG", (cas(n) / "cfg/authsvcd.cfg").string()},
                            {"KZ_CAS_SOCKETDIR", (cas(n) / "soc/authsvc").string()},
                            {"KZ_CAS_RUNDIR", (cas(n) / "run/authsvc").string()},
                            {"KZ_CAS_LOGDIR", (cas(n) / "log/authsvcd").string()},
                            {"KZ_FFDC_ERRLOG", (cas(n) / "log/errlog").string()},
                            {"KZ_FFDC_SYSLOG", "0"}},
                    .name = "authsvcd"});
    }
    for (int n = 1; n <= 3; ++n)
      ASSERT_TRUE(cluster::Harness::wait_until(
          [&] { return fs::exists(cas(n) / "soc/authsvc/server/.authsvcsrv") && fs::exists(cas(n) / "cfg/kz_has.pkf"); },
          20s))
          << "authsvcd on node " << n << " made no socket or key";
    std::this_thread::sleep_for(1100ms);  // a list changed in a later second is read again
    for (const auto& [n, others] : trusts)
      for (int o : others) {
        std::string key = castest::key_blob(cas(o) / "cfg/kz_has.pkf");
        castest::trust(cas(n) / "cfg/kz_has.thl", h().hostname(o), key);
        castest::trust(cas(n) / "cfg/kz_has.thl", h().address(o), key);
      }
  }
  fs::path domain_dir(int n) { return tav(n) / "var" / domain_id(); }
  std::string send(int n, const std::string& line, std::chrono::milliseconds limit = 300s) {
    return control_line(ctl(n), line, limit);
  }

  // The manager's classes, the domain's row in the node's own tree, and the
  // node to be online in the domain.
  void install_domain_manager(int n) {
    fs::path from = tavdtest::bin("") + "/../src/domainmgrd/rmdefs-test";
    for (const char* f : {"ZEQ.PeerDomain.cdef", "ZEQ.DomainMgr.mdef"})
      fs::copy_file(from / f, tav(n) / "norq/cfg/rmdefs" / f, fs::copy_options::overwrite_existing);
    std::ofstream(tav(n) / "norq/cfg/kz_class_ids", std::ios::app) << read(from / "kz_class_ids");
    write(cfg(n) / "default_cluster", std::string(peerstest::kClusterId) + "\n");
    // The domain's own tree, as its set-up makes it.
    fs::create_directories(domain_dir(n) / "registry/local_tree");
    fs::path iw = tav(n) / "var/IW/registry/local_tree";
    fs::create_directories(iw);
    norq_rmf::RMTree tree(iw.c_str());
    tree.mountTree();
    norq_rmf::RMCachedTable* t = norq_rmf::RMCreateResourceTable(&tree, dmg::kPeerDomainResourceTable, dmg::persResAttrs,
                                                                 dmg::kPdCount, "ResourceHandle", nullptr, 1);
    kz_resource_handle_t handle = domain_handle();
    kz_value_t name{}, rh{}, version{}, ts{}, gs{}, tavp{};
    name.ptr_char = const_cast<char*>(peerstest::kDomain);
    rh.ptr_rsrc_handle = &handle;
    version.ptr_char = const_cast<char*>("2.4.1.0");
    ts.val_uint32 = 12347;
    gs.val_uint32 = 12348;
    tavp.val_uint32 = 657;
    const char* names[] = {"ResourceHandle", "Name", "NORQActiveVersion", "TSPort", "GSPort", "TAVPort"};
    const kz_value_t* values[] = {&rh, &name, &version, &ts, &gs, &tavp};
    t->addRow(names, values, nullptr, 6);
    tree.closeTable(t);
    tree.unmountTree();
  }

  // A command for the class makes the monitoring daemon start the manager.
  bool start_manager(int n) {
    return cluster::Harness::wait_until(
        [&] {
          last_command_ = h().exec(n, {.argv = {cluster::Harness::program("reslist-api"), "-s", "ZEQ.PeerDomain::::Name"},
                                       .env = {{"KZ_TAV_VAR_DIR", (tav(n) / "var").string()},
                                               {"KZ_MANAGEMENT_SCOPE", "1"},
                                               {"NLSPATH", "/nonexistent/%N"}}},
                                   30s).output;
          return send(n, "state", 5s).rfind("ok", 0) == 0;
        },
        90s, 1s);
  }

  pid_t manager_pid(int n) {
    for (pid_t pid : h().processes_on(n)) {
      std::ifstream f("/proc/" + std::to_string(pid) + "/comm");
      std::string comm;
      std::getline(f, comm);
      if (comm == "domainmgrd" && !pdtest::started_by_a_manager(pid)) return pid;
    }
    return 0;
  }

  // "leader <n> members <a,b,c> version <v> nodes ..." parsed.
  struct GroupState {
    int leader = -1;
    std::vector<int> members;
    unsigned long long version = 0;
    std::string nodes, text;
  };
  GroupState state(int n) {
    GroupState s;
    s.text = send(n, "state", 10s);
    std::istringstream in(s.text);
    std::string w, members;
    in >> w >> w >> s.leader >> w >> members >> w >> s.version >> w >> s.nodes;
    std::istringstream m(members);
    for (std::string x; std::getline(m, x, ',');)
      if (!x.empty()) s.members.push_back(std::stoi(x));
    return s;
  }
  bool wait_members(int n, std::size_t count, std::chrono::milliseconds limit) {
    return cluster::Harness::wait_until([&] { return state(n).members.size() == count; }, limit, 200ms);
  }

  std::string last_command_;
  std::string manager_trace(int n) { return read(tav(n) / "var/IW/log/mc/ZEQ.DomainMgr/trace"); }
};

}  // namespace dmgtest
