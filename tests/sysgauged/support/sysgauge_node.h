// A monitoring daemon whose node has the host manager's classes installed
// (this build's definitions, whose start command is this build's sysgauged),
// so that the first command for one of them makes the daemon start the
// manager; the node's host key files; clients of the library; and the stop of
// the manager when the test ends (the daemon does not stop its managers).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/kz_mc/mc.h"
#include "platform/kz_mc/mc_cmds.h"
#include "platform/kz_mc/mc_events.h"
#include "platform/kz_mc/mc_qdef.h"
#include "tests/tavd/support/event_log.h"
#include "tests/tavd/support/manager_classes.h"
#include "tests/tavd/support/manager_procs.h"
#include "tests/tavd/support/mc_session.h"
#include "tests/tavd/support/tavd_node.h"

namespace sgtest {

using namespace std::chrono_literals;

// The node id every test node has (its configuration says so).
inline constexpr std::uint64_t kNodeId = 0x5a17a9e0c0ffee01ull;

inline std::string class_dir() { return testctl::bin_dir() + "/../src/sysgauged/main/rmdefs-test"; }

class SysgaugeNode {
 public:
  explicit SysgaugeNode(std::vector<std::string> env = {}) : node_(with_keys(std::move(env))) {
    node_.before_start = [](tavdtest::TavdNode& n) {
      namespace fs = std::filesystem;
      tavdtest::install_manager_classes(n, {class_dir()}, true, "the host manager's classes are missing under ");
      if (::testing::Test::HasFatalFailure()) return;
      tavdtest::write_acls(n, "");
      std::error_code ec;
      fs::create_directories(n.var() + "/IW/log/mc/ZEQ.Sysgauge", ec);
      std::ofstream(n.var() + "/cfg/node_identity") << "node_id 0x" << std::hex << kNodeId << "\nnode_number 1\n";
    };
  }
  ~SysgaugeNode() { stop_manager(); }

  void start() { node_.start(); }
  tavdtest::TavdNode& node() { return node_; }
  const std::string& key_dir() const { return keys_; }
  std::string public_key_file() const { return keys_ + "/kz_has.pkf"; }
  std::string trace() const { return testctl::read_file(node_.var() + "/IW/log/mc/ZEQ.Sysgauge/trace"); }
  std::string logs() const { return node_.logs() + "--- manager trace (tail)\n" + tail(trace(), 6000); }

  // The running manager's pid (the holder of its lock), or 0.
  pid_t manager_pid() const { return tavdtest::lock_holder(node_.var() + "/IW/lck/mc/RMZEQ.Sysgauge"); }
  // Stops the manager (SIGTERM, then SIGKILL after 10 s); true when it ran.
  bool stop_manager() {
    pid_t pid = manager_pid();
    if (pid <= 0) return false;
    ::kill(pid, SIGTERM);
    for (int i = 0; i < 500 && ::kill(pid, 0) == 0 && manager_pid() == pid; ++i) std::this_thread::sleep_for(20ms);
    if (::kill(pid, 0) == 0 && manager_pid() == pid) ::kill(pid, SIGKILL);
    for (int i = 0; i < 250 && manager_pid() == pid; ++i) std::this_thread::sleep_for(20ms);
    return true;
  }

  static bool wait_until(const std::function<bool()>& f, std::chrono::milliseconds limit = 20s) {
    return tavdtest::wait_until(f, limit, 50ms);
  }

 private:
  static std::string tail(const std::string& s, std::size_t n) { return s.size() > n ? s.substr(s.size() - n) : s; }
  std::vector<std::string> with_keys(std::vector<std::string> env) {
    char t[] = "/tmp/sg_keys_XXXXXX";
    const char* d = ::mkdtemp(t);
    keys_ = d ? d : "/tmp";
    env.push_back("DIZUR_TESTING_PUBK_FILE=" + keys_ + "/kz_has.pkf");
    env.push_back("DIZUR_TESTING_PVTK_FILE=" + keys_ + "/kz_has.qkf");
    return env;
  }
  std::string keys_;
  tavdtest::TavdNode node_;
  struct KeyDirCleanup {
    std::string* dir;
    ~KeyDirCleanup() {
      std::error_code ec;
      if (dir && dir->rfind("/tmp/sg_keys_", 0) == 0) std::filesystem::remove_all(*dir, ec);
    }
  } cleanup_{&keys_};
};

// A local session of the library; dispatch() runs its event callbacks on a
// thread of its own.
using Client = tavdtest::McSession;

// What event callbacks received: the registered attribute of each event.
struct Event {
  std::uint32_t error, flags;
  kz_resource_handle_t handle;
  std::vector<std::int64_t> current, changes;  // Processes
  double number = 0;
};
inline Event take_event(const mc_event_2_t& e) {
  Event o{e.mc_error.mc_errnum, e.mc_event_flags, e.mc_rsrc_hndl, {}, {}, 0};
  if (e.mc_attr_count) {
    const mc_attribute_t& a = e.mc_attrs[0];
    if (a.mc_at_dtype == KZ_SD_PTR && a.mc_at_value.ptr_sd && a.mc_at_value.ptr_sd->count == 4) {
      const kz_sd_element_t* el = a.mc_at_value.ptr_sd->elements;
      for (int k : {2, 3})
        if (el[k].value.ptr_array)
          for (std::uint32_t i = 0; i < el[k].value.ptr_array->count; ++i)
            (k == 2 ? o.current : o.changes).push_back(el[k].value.ptr_array->elements[i].val_int64);
    } else if (a.mc_at_dtype == KZ_FLOAT64) {
      o.number = a.mc_at_value.val_float64;
    } else if (a.mc_at_dtype == KZ_INT64) {
      o.number = static_cast<double>(a.mc_at_value.val_int64);
    }
  }
  return o;
}
using Events = tavdtest::EventLog<Event, take_event, 20>;

inline std::vector<kz_resource_handle_t> enumerate(mc_sess_hndl_t s, const char* cls, const char* select = nullptr,
                                                   std::uint32_t* error = nullptr) {
  return tavdtest::enumerate_handles(s, cls, select, error);
}

}  // namespace sgtest
