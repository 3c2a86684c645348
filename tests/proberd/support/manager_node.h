// A monitoring daemon whose classes are served by this system's managers, as
// on an installed node: the managers' class definitions (the build tree's
// variant, whose start command is the built program) installed in the daemon's
// software tree (in place of the daemon's test classes, or beside them), an
// ACL file, and the daemon under a private controller
// (tests/tavd/support/tavd_node.h). A manager is started by the daemon when a
// command needs it. Also the client helpers the managers' tests share. Shared
// by the tests of proberd, volmond, partitionopd, recordkeeperd and reactiond.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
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
#include "tests/tavd/support/manager_procs.h"
#include "tests/tavd/support/mc_session.h"
#include "tests/tavd/support/tavd_node.h"

namespace rmtesting {

using namespace std::chrono_literals;

// The assembled class definitions of a manager's class for the build tree
// ("<build>/src/<relative>/rmdefs-test").
inline std::string test_rmdefs(const std::string& relative) {
  return testctl::bin_dir() + "/../src/" + relative + "/rmdefs-test";
}

class ManagerNode {
 public:
  // `rmdefs`: directories of .cdef, .mdef and kz_class_ids files to install;
  // `manager`: the one whose pid, trace and kill the calls below mean;
  // `env`: further settings of the daemon (its managers inherit them); `acl`:
  // the node's ACL file ("": root may do everything).
  ManagerNode(std::vector<std::string> rmdefs, std::string manager, std::vector<std::string> env = {},
              std::string acl = "")
      : rmdefs_(std::move(rmdefs)), manager_(std::move(manager)), node_(std::move(env)) {
    node_.before_start = [this, acl](tavdtest::TavdNode& n) {
      tavdtest::install_manager_classes(n, rmdefs_, keep_test_classes,
                                        "the manager's class definitions are missing under ");
      if (::testing::Test::HasFatalFailure()) return;
      tavdtest::write_acls(n, acl);
      if (before_start) before_start(n);
    };
  }

  ~ManagerNode() { tavdtest::stop_daemon_and_managers(node_); }
  ManagerNode(const ManagerNode&) = delete;
  ManagerNode& operator=(const ManagerNode&) = delete;

  void start() { node_.start(); }
  tavdtest::TavdNode& node() { return node_; }
  // Called before the daemon starts, after the classes are in place (files a
  // manager needs on its node).
  std::function<void(tavdtest::TavdNode&)> before_start;
  // Set before start: the daemon's test classes stay beside the managers'.
  bool keep_test_classes = false;

  // The pid of the running manager (holder of its lock file), or 0.
  pid_t manager_pid() const { return manager_pid(manager_); }
  pid_t manager_pid(const std::string& manager) const {
    return tavdtest::lock_holder(node_.var() + "/IW/lck/mc/RM" + manager);
  }
  // Kills the manager and waits (bounded) until it holds its lock no more.
  bool kill_manager() {
    pid_t p = manager_pid();
    if (p <= 0) return false;
    ::kill(p, SIGKILL);
    return wait_until([&] { return manager_pid() == 0; });
  }
  std::string logs() const {
    return node_.logs() + "--- manager trace\n" + trace_text();
  }
  std::string trace_text() const {
    std::string t = testctl::read_file(node_.var() + "/IW/log/mc/" + manager_ + "/trace");
    for (char& c : t)
      if (c && (static_cast<unsigned char>(c) < 0x20 && c != '\n')) c = ' ';
    t.erase(std::remove(t.begin(), t.end(), '\0'), t.end());
    return t.size() > 20000 ? t.substr(t.size() - 20000) : t;
  }
  bool wait_until(const std::function<bool()>& f, std::chrono::milliseconds limit = 20s) const {
    return tavdtest::wait_until(f, limit);
  }

 private:
  std::vector<std::string> rmdefs_;
  std::string manager_;
  tavdtest::TavdNode node_;
};

// A local session of the client library.
using Client = tavdtest::McSession;

// An attribute of a define or change: its name, type and value.
inline mc_attribute_t named_attr(const char* name, kz_data_type_t type, kz_value_t value) {
  mc_attribute_t a{};
  a.mc_at_name = const_cast<char*>(name);
  a.mc_at_dtype = type;
  a.mc_at_value = value;
  return a;
}
inline mc_attribute_t text_attr(const char* name, const char* v) {
  kz_value_t x{};
  x.ptr_char = const_cast<char*>(v);
  return named_attr(name, KZ_CHAR_PTR, x);
}
inline mc_attribute_t u32_attr(const char* name, std::uint32_t v) {
  kz_value_t x{};
  x.val_uint32 = v;
  return named_attr(name, KZ_UINT32, x);
}


// The outcome of a define: the call's result, the element's error number and
// message (0 and "" when it succeeded) and the new resource's handle.
struct Outcome {
  int rc = -1;
  std::uint32_t error = 0;
  std::string error_text;
  kz_resource_handle_t handle{};
  bool ok() const { return rc == 0 && error == 0; }
};

inline Outcome define_resource(mc_sess_hndl_t s, const char* cls, const std::vector<mc_attribute_t>& attrs) {
  Outcome o;
  mc_define_rsrc_rsp_t* rsp = nullptr;
  o.rc = mc_define_resource_bp(s, &rsp, cls, attrs.data(), static_cast<std::uint32_t>(attrs.size()), nullptr);
  if (o.rc == 0 && rsp) {
    o.error = rsp->mc_error.mc_errnum;
    o.error_text = rsp->mc_error.mc_error_msg ? rsp->mc_error.mc_error_msg : "";
    o.handle = rsp->mc_rsrc_hndl;
  }
  mc_free_response(rsp);
  return o;
}

inline std::vector<kz_resource_handle_t> enumerate(mc_sess_hndl_t s, const char* cls, const char* select = nullptr,
                                                   std::uint32_t* error = nullptr) {
  return tavdtest::enumerate_handles(s, cls, select, error);
}

// One attribute value of a query answer, as text or number.
struct Value {
  bool found = false;
  std::uint32_t error = 0;
  std::string error_text;
  kz_data_type_t type = KZ_UNKNOWN;
  kz_value_t v{};
  std::string text;
};

// The attributes `names` of one resource (persistent, or dynamic with `dynamic`).
inline std::vector<Value> query(mc_sess_hndl_t s, const kz_resource_handle_t& h, std::vector<const char*> names,
                                bool dynamic) {
  std::vector<Value> out(names.size());
  mc_query_rsp_t* r = nullptr;
  int rc = dynamic ? mc_query_d_handle_bp(s, &r, &h, names.data(), static_cast<std::uint32_t>(names.size()))
                   : mc_query_p_handle_bp(s, &r, &h, names.data(), static_cast<std::uint32_t>(names.size()));
  if (rc != 0 || !r) {
    for (auto& v : out) v.error = 0xFFFFFFFF;
    return out;
  }
  for (auto& v : out) {
    v.error = r->mc_error.mc_errnum;
    if (r->mc_error.mc_error_msg) v.error_text = r->mc_error.mc_error_msg;
  }
  for (std::uint32_t i = 0; i < r->mc_attr_count; ++i)
    for (std::size_t k = 0; k < names.size(); ++k)
      if (r->mc_attrs[i].mc_at_name && std::string(r->mc_attrs[i].mc_at_name) == names[k]) {
        Value& v = out[k];
        v.found = true;
        v.type = r->mc_attrs[i].mc_at_dtype;
        v.v = r->mc_attrs[i].mc_at_value;
        if (v.type == KZ_CHAR_PTR && v.v.ptr_char) v.text = v.v.ptr_char;
        if (v.type >= KZ_CHAR_PTR) v.v = kz_value_t{};
      }
  mc_free_response(r);
  return out;
}

// The answers of a class or resource action: each record's elements.
struct ActionAnswer {
  int rc = -1;
  std::uint32_t error = 0;
  std::string error_text;
  std::vector<std::vector<kz_sd_element_t>> records;  // numbers only
  std::vector<std::vector<std::string>> texts;         // texts only ("" for the others)
  std::vector<std::vector<std::string>> values;        // every element as text
};

// An element as text: a number in decimal, a text as it is, other types "<type>".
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

inline void take_action_answers(mc_action_rsp_t* r, std::uint32_t n, ActionAnswer* a) {
  for (std::uint32_t i = 0; i < n; ++i) {
    if (r[i].mc_error.mc_errnum) {
      a->error = r[i].mc_error.mc_errnum;
      if (r[i].mc_error.mc_error_msg) a->error_text = r[i].mc_error.mc_error_msg;
    }
    if (!r[i].mc_data) continue;
    std::vector<kz_sd_element_t> e;
    std::vector<std::string> t, v;
    for (std::uint32_t k = 0; k < r[i].mc_data->count; ++k) {
      kz_sd_element_t x = r[i].mc_data->elements[k];
      t.push_back(x.type == KZ_CHAR_PTR && x.value.ptr_char ? x.value.ptr_char : "");
      v.push_back(value_text(x));
      if (x.type >= KZ_CHAR_PTR) x.value = kz_value_t{};
      e.push_back(x);
    }
    a->records.push_back(e);
    a->texts.push_back(t);
    a->values.push_back(v);
  }
}

inline ActionAnswer resource_action(mc_sess_hndl_t s, const kz_resource_handle_t& h, const char* name,
                                    const kz_structured_data_t* input) {
  ActionAnswer a;
  mc_action_rsp_t* r = nullptr;
  std::uint32_t n = 0;
  a.rc = mc_invoke_action_bp(s, &r, &n, &h, name, input);
  if (a.rc == 0) take_action_answers(r, n, &a);
  mc_free_response(r);
  return a;
}

inline ActionAnswer class_action(mc_sess_hndl_t s, const char* cls, const char* name, const kz_structured_data_t* input) {
  ActionAnswer a;
  mc_action_rsp_t* r = nullptr;
  std::uint32_t n = 0;
  a.rc = mc_invoke_class_action_bp(s, &r, &n, cls, name, input);
  if (a.rc == 0) take_action_answers(r, n, &a);
  mc_free_response(r);
  return a;
}

// What event callbacks received.
struct Event {
  std::uint32_t error, flags;
  kz_resource_handle_t handle;
  kz_data_type_t type;
  double number;
  std::string text;
};
inline Event take_event(const mc_event_2_t& e) {
  Event o{e.mc_error.mc_errnum, e.mc_event_flags, e.mc_rsrc_hndl, KZ_NONE, 0, ""};
  if (e.mc_attr_count) {
    o.type = e.mc_attrs[0].mc_at_dtype;
    tavdtest::scalar_value(e.mc_attrs[0], &o.number, &o.text);
  }
  return o;
}
using Events = tavdtest::EventLog<Event, take_event>;

}  // namespace rmtesting

#include "tests/mccli/support/run_command.h"

namespace rmtesting {

// One resource command against the node's daemon.
inline mcclitest::Result admin(const tavdtest::TavdNode& n, const std::string& program, const std::vector<std::string>& args) {
  return mcclitest::run(program, args, {{"KZ_TAV_VAR_DIR", n.var()}, {"NLSPATH", "/nonexistent/%N"}},
                        {"KZ_CONTACT", "KZ_MANAGEMENT_SCOPE", "KZ_CLI_QUOTE_STRING"});
}
// The same command run as the user nobody (uid and gid 65534, no other groups).
inline mcclitest::Result admin_as_nobody(const tavdtest::TavdNode& n, const std::string& program,
                                         const std::vector<std::string>& args) {
  std::vector<std::string> a = {"--reuid=65534", "--regid=65534", "--clear-groups", mcclitest::bin(program)};
  a.insert(a.end(), args.begin(), args.end());
  return mcclitest::run("/usr/bin/setpriv", a, {{"KZ_TAV_VAR_DIR", n.var()}, {"NLSPATH", "/nonexistent/%N"}},
                        {"KZ_CONTACT", "KZ_MANAGEMENT_SCOPE", "KZ_CLI_QUOTE_STRING"});
}

}  // namespace rmtesting
