// A monitoring daemon under a private controller whose classes are the
// framework test manager's (ZEQ.TestGadget, ZEQ.TestWidget, manager TestFW),
// with the manager's event file, its lock and a way to run it by hand; and a
// client session of libkz_mc. Shared by the end-to-end tests of the framework
// and of the libraries built over the daemon's client protocol.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/kz_mc/mc.h"
#include "tests/tavd/support/manager_classes.h"
#include "tests/tavd/support/manager_procs.h"
#include "tests/tavd/support/mc_session.h"
#include "tests/tavd/support/tavd_node.h"

namespace rmftest {

using namespace std::chrono_literals;

inline std::string classes_dir() { return testctl::bin_dir() + "/../tests/rmf_testmgr/rmdefs"; }

inline std::string make_dir() {
  char t[] = "/tmp/rmf_e2e_XXXXXX";
  const char* d = ::mkdtemp(t);
  return d ? d : "";
}

class FwNode {
 public:
  explicit FwNode(std::vector<std::string> env = {}, std::string args = "", std::string acl = "")
      : dir_(make_dir()), node_(with_events(std::move(env)), std::move(args)) {
    node_.before_start = [acl](tavdtest::TavdNode& n) {
      tavdtest::install_manager_classes(n, {classes_dir()}, false, "the test manager's classes are missing under ");
      if (!::testing::Test::HasFatalFailure()) tavdtest::write_acls(n, acl);
    };
  }
  ~FwNode() {
    int pid = managerPid();
    if (pid > 0) ::kill(pid, SIGKILL);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  void start() { node_.start(); }
  tavdtest::TavdNode& node() { return node_; }
  std::string events() const { return testctl::read_file(dir_ + "/events"); }
  int count(const std::string& line) const {
    std::istringstream in(events());
    std::string l;
    int n = 0;
    while (std::getline(in, l)) n += l == line;
    return n;
  }
  // The manager's pid, from its lock (the process holding it), or 0.
  int managerPid() const { return tavdtest::lock_holder(node_.var() + "/IW/lck/mc/RMTestFW"); }
  // Runs the manager from this process with the node's environment; its pid.
  pid_t runManager() {
    pid_t p = ::fork();
    if (p == 0) {
      std::string var = node_.var();
      ::setenv("KZ_TAV_VAR_DIR", var.c_str(), 1);
      ::setenv("KZ_CFG_DIR", (var + "/cfg").c_str(), 1);
      ::setenv("RMF_TESTMGR_EVENTS", (dir_ + "/events").c_str(), 1);
      std::string bin = tavdtest::bin("rmf_testmgrd");
      ::execl(bin.c_str(), "rmf_testmgrd", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    return p;
  }
  bool waitFor(const std::function<bool()>& f, std::chrono::milliseconds limit = 15s) const {
    return tavdtest::wait_until(f, limit);
  }

 private:
  std::vector<std::string> with_events(std::vector<std::string> env) {
    env.push_back("RMF_TESTMGR_EVENTS=" + dir_ + "/events");
    return env;
  }
  std::string dir_;
  tavdtest::TavdNode node_;
};

using Session = tavdtest::McSession;

}  // namespace rmftest
