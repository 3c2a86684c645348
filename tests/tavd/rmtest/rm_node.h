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
#include "tests/tavd/support/tavd_node.h"

namespace rmtest {

using namespace std::chrono_literals;
inline constexpr const char* kClass = "ZEQ.TestScript";

inline std::string script_class_dir() { return testctl::bin_dir() + "/../tests/tavd/rmtest/rmdefs"; }

inline std::string make_temp_dir() {
  char t[] = "/tmp/tav_rm_XXXXXX";
  const char* d = ::mkdtemp(t);
  return d ? d : "";
}

class RmNode {
 public:
  explicit RmNode(const std::string& script, std::vector<std::string> env = {}, std::string acl = "")
      : dir_(make_temp_dir()), node_(with_dir(std::move(env))) {
    std::ofstream(dir_ + "/script") << script;
    node_.before_start = [this, acl](tavdtest::TavdNode& n) {
      namespace fs = std::filesystem;
      std::error_code ec;
      for (const auto& e : fs::directory_iterator(n.rmdefs_dir(), ec)) fs::remove(e.path(), ec);
      for (const auto& e : fs::directory_iterator(script_class_dir(), ec)) {
        std::string f = e.path().filename().string();
        fs::copy_file(e.path(), f == "kz_class_ids" ? n.install_dir() + "/cfg/kz_class_ids" : n.rmdefs_dir() + "/" + f,
                      fs::copy_options::overwrite_existing, ec);
        ASSERT_FALSE(ec) << "the scripted manager's class is missing under " << script_class_dir();
      }
      // Root of this node may do everything, class and resource actions included.
      std::ofstream(n.var() + "/cfg/kztav.acls") << (acl.empty() ? "DEFAULT\n  root@LOCALHOST * rwax\n" : acl);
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
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", (dir_ + "/ctl").c_str());
    std::string reply;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      std::string l = line + "\n";
      (void)!::write(fd, l.data(), l.size());
      char buf[512];
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n > 0) reply.assign(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    while (!reply.empty() && reply.back() == '\n') reply.pop_back();
    return reply;
  }
  // Commands of a code the manager received (through its control socket).
  int received(const char* code_hex) const {
    std::string r = control(std::string("count ") + code_hex);
    return r.rfind("ok ", 0) == 0 ? std::atoi(r.c_str() + 3) : -1;
  }

  bool wait_until(const std::function<bool()>& f, std::chrono::milliseconds limit = 10s) const {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (f()) return true;
      std::this_thread::sleep_for(20ms);
    }
    return f();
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
class Client {
 public:
  Client() { rc_ = mc_start_session(nullptr, 0, 1, &s_); }
  ~Client() { end(); }
  void end() {
    if (rc_ == 0 && !ended_) {
      ended_ = true;
      mc_end_session(s_);
    }
    if (dispatch_.joinable()) dispatch_.join();
  }
  bool ok() const { return rc_ == 0; }
  mc_sess_hndl_t s() const { return s_; }
  // Runs mc_dispatch on a thread of its own (event callbacks).
  void dispatch() {
    dispatch_ = std::thread([this] { mc_dispatch(s_, MC_DISPATCH_OPTS_ASSIGN); });
  }

 private:
  mc_sess_hndl_t s_ = 0;
  int rc_ = -1;
  bool ended_ = false;
  std::thread dispatch_;
};

// What event callbacks received.
struct Events {
  struct One {
    std::uint32_t error, flags, reg;
    kz_resource_handle_t handle;
    std::uint32_t type;
    double number;
    std::string text;
  };
  std::mutex m;
  std::condition_variable cv;
  std::vector<One> got;

  static void cb(mc_sess_hndl_t, mc_event_2_t* e, void* arg) {
    auto* self = static_cast<Events*>(arg);
    One o{e->mc_error.mc_errnum, e->mc_event_flags, e->mc_registration_id, e->mc_rsrc_hndl, KZ_NONE, 0, ""};
    if (e->mc_attr_count) {
      const mc_attribute_t& a = e->mc_attrs[0];
      o.type = a.mc_at_dtype;
      switch (a.mc_at_dtype) {
        case KZ_INT32: o.number = a.mc_at_value.val_int32; break;
        case KZ_UINT32: o.number = a.mc_at_value.val_uint32; break;
        case KZ_INT64: o.number = static_cast<double>(a.mc_at_value.val_int64); break;
        case KZ_UINT64: o.number = static_cast<double>(a.mc_at_value.val_uint64); break;
        case KZ_FLOAT64: o.number = a.mc_at_value.val_float64; break;
        case KZ_CHAR_PTR: o.text = a.mc_at_value.ptr_char ? a.mc_at_value.ptr_char : ""; break;
        default: break;
      }
    }
    mc_free_response(e);
    std::lock_guard<std::mutex> lock(self->m);
    self->got.push_back(o);
    self->cv.notify_all();
  }
  std::size_t size() {
    std::lock_guard<std::mutex> lock(m);
    return got.size();
  }
  bool wait_for(std::size_t n, std::chrono::milliseconds limit = 10s) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, limit, [&] { return got.size() >= n; });
  }
  std::vector<One> all() {
    std::lock_guard<std::mutex> lock(m);
    return got;
  }
};

inline std::vector<kz_resource_handle_t> enumerate(mc_sess_hndl_t s, const char* select = nullptr,
                                                   std::uint32_t* error = nullptr) {
  mc_enumerate_rsp_t* r = nullptr;
  std::uint32_t n = 0;
  std::vector<kz_resource_handle_t> out;
  if (mc_enumerate_resources_bp(s, &r, &n, kClass, select) != 0) return out;
  if (error) *error = n ? r[0].mc_error.mc_errnum : 0;
  for (std::uint32_t i = 0; i < n; ++i)
    for (std::uint32_t k = 0; k < r[i].mc_rsrc_handle_count; ++k) out.push_back(r[i].mc_rsrc_handles[k]);
  mc_free_response(r);
  return out;
}

}  // namespace rmtest
