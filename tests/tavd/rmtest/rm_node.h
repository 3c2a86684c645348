// A monitoring daemon whose one class is served by the scripted test manager
// (tav_test_rm): the node, the manager's directory (script, control socket,
// log), clients of the library, and waits on what the manager or the daemon
// report. Shared by the daemon's manager tests and the benchmark.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/kz_mc/mc.h"
#include "platform/kz_mc/mc_cmds.h"
#include "platform/kz_mc/mc_events.h"
#include "platform/kz_mc/mc_qdef.h"
#include "tests/tavd/support/event_log.h"
#include "tests/tavd/support/manager_classes.h"
#include "tests/tavd/support/mc_session.h"
#include "tests/tavd/support/tavd_node.h"

namespace rmtest {

using namespace std::chrono_literals;
inline constexpr const char* kClass = "ZEQ.TestScript";

inline std::string script_class_dir(const std::string& set = "rmdefs") {
  return testctl::bin_dir() + "/../tests/tavd/rmtest/" + set;
}

inline std::string make_temp_dir() {
  char t[] = "/tmp/tav_rm_XXXXXX";
  const char* d = ::mkdtemp(t);
  return d ? d : "";
}

class RmNode {
 public:
  // `classes`: the assembled class set to install (the class as it stands, or
  // "rmdefs-nodeids", with a NodeIDs attribute).
  explicit RmNode(const std::string& script, std::vector<std::string> env = {}, std::string acl = "",
                  std::string classes = "rmdefs")
      : dir_(make_temp_dir()), node_(with_dir(std::move(env))) {
    std::ofstream(dir_ + "/script") << script;
    node_.before_start = [acl, classes](tavdtest::TavdNode& n) {
      tavdtest::install_manager_classes(n, {script_class_dir(classes)}, false,
                                        "the scripted manager's class is missing under ");
      // Root of this node may do everything, class and resource actions included.
      if (!::testing::Test::HasFatalFailure()) tavdtest::write_acls(n, acl);
    };
  }
  ~RmNode() {
    control("exit 0");
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  void start() { node_.start(); }
  tavdtest::TavdNode& node() { return node_; }
  const std::string& dir() const { return dir_; }
  std::string rm_log() const { return testctl::read_file(dir_ + "/log"); }
  int count_in_log(const std::string& word) const {
    std::istringstream in(rm_log());
    std::string line;
    int n = 0;
    while (std::getline(in, line))
      if (line.rfind(word, 0) == 0) ++n;
    return n;
  }
  std::string logs() const { return node_.logs() + "--- manager\n" + rm_log(); }

  // One line to the manager's control socket and its reply ("" when it does not run).
  std::string control(const std::string& line) const {
    int fd = tavdtest::connect_local(dir_ + "/ctl");
    std::string reply;
    if (fd >= 0) {
      std::string l = line + "\n";
      (void)!::write(fd, l.data(), l.size());
      char buf[512];
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) reply.assign(buf, static_cast<std::size_t>(n));
      ::close(fd);
    }
    while (!reply.empty() && reply.back() == '\n') reply.pop_back();
    return reply;
  }
  // Commands of a code the manager received (through its control socket).
  int received(const char* code_hex) const {
    std::string r = control(std::string("count ") + code_hex);
    return r.rfind("ok ", 0) == 0 ? std::atoi(r.c_str() + 3) : -1;
  }

  bool wait_until(const std::function<bool()>& f, std::chrono::milliseconds limit = 10s) const {
    return tavdtest::wait_until(f, limit);
  }

 private:
  std::vector<std::string> with_dir(std::vector<std::string> env) {
    env.push_back("TAV_TEST_RM_DIR=" + dir_);
    return env;
  }
  std::string dir_;
  tavdtest::TavdNode node_;
};

// A local session of the library.
using Client = tavdtest::McSession;

// What event callbacks received.
struct Event {
  std::uint32_t error, flags, reg;
  kz_resource_handle_t handle;
  std::uint32_t type;
  double number;
  std::string text;
};
inline Event take_event(const mc_event_2_t& e) {
  Event o{e.mc_error.mc_errnum, e.mc_event_flags, e.mc_registration_id, e.mc_rsrc_hndl, KZ_NONE, 0, ""};
  if (e.mc_attr_count) {
    o.type = e.mc_attrs[0].mc_at_dtype;
    tavdtest::scalar_value(e.mc_attrs[0], &o.number, &o.text);
  }
  return o;
}
using Events = tavdtest::EventLog<Event, take_event>;

inline std::vector<kz_resource_handle_t> enumerate(mc_sess_hndl_t s, const char* select = nullptr,
                                                   std::uint32_t* error = nullptr) {
  return tavdtest::enumerate_handles(s, kClass, select, error);
}

}  // namespace rmtest
