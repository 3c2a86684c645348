// A monitoring daemon for a test with resource managers of this build added
// to the test classes: their assembled class directories (.cdef, .mdef whose
// start command is the build's program, and their class ids), and an ACL that
// lets root do everything. The daemon starts a manager on the first request for
// one of its classes. Also the client helpers the managers' tests share.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "platform/kz_mc/mc.h"
#include "platform/kz_mc/mc_cmds.h"
#include "platform/kz_mc/mc_qdef.h"
#include "tests/tavd/support/manager_procs.h"
#include "tests/tavd/support/tavd_node.h"

namespace rktest {

using namespace std::chrono_literals;

// The build tree's assembled classes of a manager: "<build>/src/<rel>/rmdefs-test".
inline std::string class_dir(const std::string& rel) { return testctl::bin_dir() + "/../src/" + rel + "/rmdefs-test"; }

class ManagerNode {
 public:
  // `dirs`: class directories to add; `acl`: the node's ACL file ("" root may do all).
  explicit ManagerNode(std::vector<std::string> dirs, std::string acl = "", std::vector<std::string> env = {})
      : node_(std::move(env)), dirs_(std::move(dirs)) {
    node_.before_start = [this, acl](tavdtest::TavdNode& n) {
      namespace fs = std::filesystem;
      std::ofstream ids(n.install_dir() + "/cfg/kz_class_ids", std::ios::app);
      for (const std::string& d : dirs_) {
        ASSERT_TRUE(fs::exists(d + "/kz_class_ids")) << "the assembled classes are missing in " << d;
        for (const auto& e : fs::directory_iterator(d)) {
          std::string f = e.path().filename().string();
          if (f == "kz_class_ids") ids << testctl::read_file(e.path().string());
          else fs::copy_file(e.path(), n.rmdefs_dir() + "/" + f, fs::copy_options::overwrite_existing);
        }
      }
      std::ofstream(n.var() + "/cfg/kztav.acls") << (acl.empty() ? "DEFAULT\n  root@LOCALHOST * rwax\n  LOCALHOST * r\n" : acl);
      if (prepare) prepare(n);
    };
  }
  ~ManagerNode() { tavdtest::stop_daemon_and_managers(node_); }
  ManagerNode(const ManagerNode&) = delete;
  ManagerNode& operator=(const ManagerNode&) = delete;
  // Called before the daemon starts, after the classes are in place (files a
  // manager needs on its node).
  std::function<void(tavdtest::TavdNode&)> prepare;
  void start() { node_.start(); }
  tavdtest::TavdNode& node() { return node_; }
  // The pid of a running manager (its lock file's holder), 0 when none runs.
  int managerPid(const std::string& rmName) const { return tavdtest::lock_holder(node_.var() + "/IW/lck/mc/RM" + rmName); }
  bool waitFor(const std::function<bool()>& f, std::chrono::milliseconds limit = 20s) const {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (f()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return f();
  }
  std::string logs() const { return node_.logs(); }

 private:
  tavdtest::TavdNode node_;
  std::vector<std::string> dirs_;
};

// A local session of the client library (ended at the end of the scope).
class Session {
 public:
  Session() { rc_ = mc_start_session(nullptr, 0, 1, &s_); }
  ~Session() {
    if (rc_ == 0) mc_end_session(s_);
  }
  bool ok() const { return rc_ == 0; }
  mc_sess_hndl_t s() const { return s_; }

 private:
  mc_sess_hndl_t s_ = 0;
  int rc_ = -1;
};

inline mc_attribute_t text_attr(const char* name, const char* v) {
  mc_attribute_t a{};
  a.mc_at_name = const_cast<char*>(name);
  a.mc_at_dtype = KZ_CHAR_PTR;
  a.mc_at_value.ptr_char = const_cast<char*>(v);
  return a;
}
inline mc_attribute_t u32_attr(const char* name, std::uint32_t v) {
  mc_attribute_t a{};
  a.mc_at_name = const_cast<char*>(name);
  a.mc_at_dtype = KZ_UINT32;
  a.mc_at_value.val_uint32 = v;
  return a;
}
inline mc_attribute_t i32_attr(const char* name, std::int32_t v) {
  mc_attribute_t a{};
  a.mc_at_name = const_cast<char*>(name);
  a.mc_at_dtype = KZ_INT32;
  a.mc_at_value.val_int32 = v;
  return a;
}

// The outcome of a call that gives one element: the element's error number and
// message (0 and "" when it succeeded) and, for a define, the handle.
struct Outcome {
  int rc = -1;              // the call's own result
  std::uint32_t errnum = 0;
  std::string msg;
  kz_resource_handle_t handle{};
  bool ok() const { return rc == 0 && errnum == 0; }
};

inline Outcome define(mc_sess_hndl_t s, const char* cls, const std::vector<mc_attribute_t>& attrs) {
  Outcome o;
  mc_define_rsrc_rsp_t* rsp = nullptr;
  o.rc = mc_define_resource_bp(s, &rsp, cls, attrs.data(), static_cast<std::uint32_t>(attrs.size()), nullptr);
  if (o.rc == 0 && rsp) {
    o.errnum = rsp->mc_error.mc_errnum;
    o.msg = rsp->mc_error.mc_error_msg ? rsp->mc_error.mc_error_msg : "";
    o.handle = rsp->mc_rsrc_hndl;
  }
  mc_free_response(rsp);
  return o;
}

// An action's records (copies of element values kept by the caller's callback).
struct ActionResult {
  int rc = -1;
  std::uint32_t errnum = 0;
  std::string msg;
  std::vector<std::vector<std::string>> records;  // each output's elements as text
};

inline std::string value_text(const kz_sd_element_t& e) {
  switch (e.type) {
    case KZ_INT32: return std::to_string(e.value.val_int32);
    case KZ_UINT32: return std::to_string(e.value.val_uint32);
    case KZ_INT64: return std::to_string(e.value.val_int64);
    case KZ_UINT64: return std::to_string(e.value.val_uint64);
    case KZ_CHAR_PTR: return e.value.ptr_char ? e.value.ptr_char : "";
    default: return "<" + std::to_string(e.type) + ">";
  }
}

inline ActionResult collect(int rc, mc_action_rsp_t* rsp, std::uint32_t count) {
  ActionResult r;
  r.rc = rc;
  for (std::uint32_t i = 0; rc == 0 && i < count; ++i) {
    if (rsp[i].mc_error.mc_errnum) {
      r.errnum = rsp[i].mc_error.mc_errnum;
      r.msg = rsp[i].mc_error.mc_error_msg ? rsp[i].mc_error.mc_error_msg : "";
      continue;
    }
    if (!rsp[i].mc_data) continue;
    std::vector<std::string> rec;
    for (std::uint32_t k = 0; k < rsp[i].mc_data->count; ++k) rec.push_back(value_text(rsp[i].mc_data->elements[k]));
    r.records.push_back(rec);
  }
  mc_free_response(rsp);
  return r;
}

inline ActionResult action(mc_sess_hndl_t s, const kz_resource_handle_t& h, const char* name,
                           const kz_structured_data_t* in) {
  mc_action_rsp_t* rsp = nullptr;
  std::uint32_t count = 0;
  int rc = mc_invoke_action_bp(s, &rsp, &count, &h, name, in);
  return collect(rc, rsp, count);
}

inline ActionResult class_action(mc_sess_hndl_t s, const char* cls, const char* name, const kz_structured_data_t* in) {
  mc_action_rsp_t* rsp = nullptr;
  std::uint32_t count = 0;
  int rc = mc_invoke_class_action_bp(s, &rsp, &count, cls, name, in);
  return collect(rc, rsp, count);
}

}  // namespace rktest
