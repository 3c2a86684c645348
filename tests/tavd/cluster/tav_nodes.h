// The monitoring daemon on the nodes of a cluster test: its directories and
// setting files under each node's directory, its domain tables, and the daemon
// itself defined and started under the node's controller. The fixtures of a
// peer domain and of a management domain build on it; they name the cluster
// (h()), where a node's controller keeps its state (controller_env()) and the
// group daemon's socket the daemon is told of.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "cluster/harness.h"
#include "proto/dcfg/table_file.h"
#include "tests/tavd/cluster/event_log.h"
#include "tests/tavd/support/tavd_node.h"

namespace tavcluster {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

inline std::string read_file(const fs::path& p) {
  std::ifstream f(p);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// A counter of the daemon's long status ("Events regstrd   =   3"), -1 when absent.
inline int status_counter(const std::string& status, const std::string& name) {
  std::size_t at = status.find(name);
  if (at == std::string::npos) return -1;
  at = status.find('=', at);
  return at == std::string::npos ? -1 : std::atoi(status.c_str() + at + 1);
}

// One line to a scripted manager's control socket (`ctl`) and its reply ("" when
// the manager does not run).
inline std::string manager_control(const fs::path& ctl, const std::string& line) {
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof a.sun_path, "%s", ctl.c_str());
  std::string reply;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    std::string l = line + "\n";
    (void)!::write(fd, l.data(), l.size());
    char buf[512];
    ssize_t got = ::read(fd, buf, sizeof buf);
    if (got > 0) reply.assign(buf, static_cast<std::size_t>(got));
  }
  ::close(fd);
  while (!reply.empty() && reply.back() == '\n') reply.pop_back();
  return reply;
}

// Sets `rsrc`'s OpState to `v` through the scripted manager's control socket
// `ctl` until the registration's event of it comes from `from`.
inline bool value_arrives(const fs::path& ctl, const std::string& rsrc, int v, EventLog& ev, const std::string& from,
                          std::chrono::milliseconds limit) {
  return cluster::Harness::wait_until(
      [&] {
        return manager_control(ctl, "set " + rsrc + " OpState " + std::to_string(v)) == "ok" && ev.value(from, v, 1s);
      },
      limit);
}

// A node of a domain table.
inline dcfg_node_rec table_node(std::uint64_t id, int number, const std::string& name) {
  dcfg_node_rec r;
  r.node_id = id;
  r.node_number = static_cast<std::uint16_t>(number);
  r.names = {name};
  return r;
}

class TavNodes : public ::testing::Test {
 protected:
  virtual cluster::Harness& h() = 0;
  // The controller of node n: its state and socket directories.
  virtual std::vector<std::pair<std::string, std::string>> controller_env(int n) = 0;
  // Where node n's controller logs ("" none worth showing).
  virtual fs::path controller_log(int) { return {}; }

  fs::path tav(int n) { return h().node_dir(n) / "tav"; }
  fs::path cfg(int n) { return tav(n) / "var/cfg"; }

  static void write(const fs::path& p, const std::string& text,
                    fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
    fs::permissions(p, perms);
  }
  static void write_table(const fs::path& p, const dcfg_file_image& img) {
    std::vector<std::uint8_t> t = dcfg_build_table(img);
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(t.data()), static_cast<std::streamsize>(t.size()));
  }
  static std::string hex(std::uint64_t v) {
    char b[20];
    std::snprintf(b, sizeof b, "%016llx", static_cast<unsigned long long>(v));
    return b;
  }
  static std::string read(const fs::path& p) { return read_file(p); }

  // The daemon's directories, the test classes and the files every node has;
  // `dirs` are more directories under the node's "tav".
  void prepare_node(int n, std::initializer_list<const char*> dirs = {}) {
    for (const char* d : {"var/IW/lck", "var/IW/soc", "var/IW/log", "var/IW/run", "var/cfg", "tmp", "rm"})
      fs::create_directories(tav(n) / d);
    for (const char* d : dirs) fs::create_directories(tav(n) / d);
    ASSERT_TRUE(tavdtest::install_test_classes((tav(n) / "norq").string())) << "the test classes are not built";
    // Every authenticated identity may do everything: what a daemon takes from
    // its peers is the identity, not a permission.
    write(cfg(n) / "kztav.acls", "DEFAULT\n   * * rwax\n");
  }

  // A class of the scripted test managers (from the build's rmtest folder
  // `classes`) installed on node n: its files, and its class ids appended.
  void install_classes(int n, const std::string& classes, std::initializer_list<const char*> files) {
    fs::path from = tavdtest::bin("") + "/../tests/tavd/rmtest/" + classes;
    for (const char* f : files)
      fs::copy_file(from / f, tav(n) / "norq/cfg/rmdefs" / f, fs::copy_options::overwrite_existing);
    std::ofstream(tav(n) / "norq/cfg/kz_class_ids", std::ios::app) << read(from / "kz_class_ids");
  }
  // Node n's scripted test manager of ZEQ.TestScript with two resources of its own.
  void install_script_manager(int n, const std::string& classes = "rmdefs") {
    install_classes(n, classes, {"ZEQ.TestScript.cdef", "ScriptRM.mdef"});
    std::ofstream(tav(n) / "rm" / "script") << "resource r" << n << "a 10\nresource r" << n << "b 20\n";
  }
  // One line to node n's scripted manager's control socket and its reply
  // ("" when the manager does not run).
  std::string control(int n, const std::string& line) { return manager_control(tav(n) / "rm" / "ctl", line); }
  std::string manager_log(int n) { return read(tav(n) / "rm" / "log"); }
  // Sets the value on node n's manager until the registration's event of it comes.
  bool value_arrives(int n, const std::string& rsrc, int v, EventLog& ev, const std::string& from,
                     std::chrono::milliseconds limit) {
    return tavcluster::value_arrives(tav(n) / "rm" / "ctl", rsrc, v, ev, from, limit);
  }

  cluster::ExecResult opctl(int n, std::vector<std::string> words) {
    words.insert(words.begin(), cluster::Harness::program("opctl"));
    return h().exec(n, {.argv = words, .env = controller_env(n)}, 20s);
  }

  // Defines node n's daemon under its controller (in place of any earlier
  // definition), with the group daemon's socket `group`, and starts it.
  void define_and_start(int n, const fs::path& group) {
    std::string env = "KZ_TAV_VAR_DIR=" + (tav(n) / "var").string() + " KZ_CFG_DIR=" + cfg(n).string() +
                      " KZ_TAV_TMP_DIR=" + (tav(n) / "tmp").string() + " KZ_FFDC_ERRLOG=" + (tav(n) / "errlog").string() +
                      " KZ_FFDC_SYSLOG=0 KZ_TAV_INSTALL_DIR=" + (tav(n) / "norq").string() +
                      (tables_in_cfg ? std::string()
                                     : " KZ_PRM_NODES=" + (tav(n) / "prm.nodes").string() + " KZ_PRM_KEY_FILE=" +
                                           (tav(n) / "prm.key").string()) +
                      " KZ_PRM_LOCAL_NODE=" + std::to_string(n) +
                      " KZ_PRM_TRACE_FILE=" + (tav(n) / "prm.trace").string() + " COHORTD_SUPP_SOCK=" + group.string() +
                      " TAV_TEST_RM_DIR=" + (tav(n) / "rm").string();
    if (auto it = extra_env.find(n); it != extra_env.end()) env += " " + it->second;
    opctl(n, {"remove", "kztav"});
    std::string args = "-d all=1";
    if (auto it = extra_args.find(n); it != extra_args.end()) args += " " + it->second;
    auto def = opctl(n, {"define", "kztav", "-p", cluster::Harness::program("tavd"), "-a", args, "-e", env});
    ASSERT_TRUE(def.ok()) << def.output;
    auto st = opctl(n, {"start", "kztav"});
    ASSERT_TRUE(st.ok()) << st.output;
    ASSERT_TRUE(cluster::Harness::wait_until([&] { return fs::exists(socket(n)); }, 20s))
        << "tavd on node " << n << " made no client socket\n" << logs(n);
  }

  std::string socket(int n) { return (tav(n) / "var/IW/soc/mc/clsrv").string(); }
  std::string status(int n) { return opctl(n, {"status", "kztav", "-l"}).output; }

  std::string logs(int n) {
    std::string out = "--- default log\n" + read(tav(n) / "var/IW/log/mc/default") + "--- error log\n" +
                      read(tav(n) / "errlog") + "--- messaging trace\n" + read(tav(n) / "prm.trace");
    if (fs::path c = controller_log(n); !c.empty()) out += "--- controller\n" + read(c);
    return out + "--- trace (peer lines)\n" + peer_trace(n) + "--- status\n" + status(n);
  }

  // The last trace lines of the peer parts (category pci, rcv, gsi, routing).
  std::string peer_trace(int n) {
    std::string out, all = read(tav(n) / "var/IW/log/mc/trace");
    std::size_t at = 0;
    while (at < all.size()) {
      std::size_t nl = all.find('\n', at);
      std::string line = all.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
      at = nl == std::string::npos ? all.size() : nl + 1;
      if (line.find("pci:") != std::string::npos || line.find("rcv:") != std::string::npos ||
          line.find("gsi:") != std::string::npos || line.find("routg:") != std::string::npos)
        out += line + "\n";
    }
    return out.size() > 20000 ? out.substr(out.size() - 20000) : out;
  }

  // Runs before the daemons start, once every node is prepared.
  std::function<void()> before_start;
  // More settings of a node's daemon ("NAME=value NAME=value").
  std::map<int, std::string> extra_env;
  // More options of a node's daemon ("-r" accepts other nodes' TCP sessions).
  std::map<int, std::string> extra_args;
  // The reliable-messaging node table and domain key are the configuration
  // directory's (where the domain manager writes them), not named by settings.
  bool tables_in_cfg = false;
};

}  // namespace tavcluster
