// A globalized class across the peer domain: every node runs the scripted test
// manager as GlobalRM for ZEQ.TestGlobalScript, whose resources are the same on
// every node (their handles name no node) and of which one node answers for each.
// A node's manager can say that another node serves a resource ("redirect" for
// commands, "move" for what it monitors): node 1's client then gets its answers
// and events from that node, moves stop after the hop count, and what was sent to
// a node that is cut off is served here after the redirect delay.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/kz_mc/mc.h"
#include "platform/kz_mc/mc_cmds.h"
#include "platform/kz_mc/mc_events.h"
#include "platform/kz_mc/mc_qdef.h"
#include "tests/tavd/cluster/peers_cluster.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using namespace peerstest;

constexpr const char* kClass = "ZEQ.TestGlobalScript";
constexpr const char* kQueryP = "4013";  // the managers' code of a persistent-attribute query

std::string hex_id(int n) {
  char b[24];
  std::snprintf(b, sizeof b, "%llx", static_cast<unsigned long long>(node_id(n)));
  return b;
}

// The events of one registration, with the node each came from.
struct Events {
  struct One {
    std::uint32_t error;
    std::string node;
    std::int32_t value;
  };
  std::mutex m;
  std::condition_variable cv;
  std::vector<One> got;
  static void cb(mc_sess_hndl_t, mc_event_2_t* e, void* arg) {
    auto* self = static_cast<Events*>(arg);
    One o{e->mc_error.mc_errnum, e->mc_node_name ? e->mc_node_name : "",
          e->mc_attr_count && e->mc_attrs[0].mc_at_dtype == KZ_INT32 ? e->mc_attrs[0].mc_at_value.val_int32 : -1};
    mc_free_response(e);
    std::lock_guard<std::mutex> lock(self->m);
    self->got.push_back(o);
    self->cv.notify_all();
  }
  bool wait(const std::string& node, std::uint32_t error, std::int32_t value, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, limit, [&] {
      for (const One& o : got)
        if (o.error == error && o.node == node && (error || o.value == value)) return true;
      return false;
    });
  }
  std::string describe() {
    std::lock_guard<std::mutex> lock(m);
    std::string out;
    for (const One& o : got)
      out += "  node '" + o.node + "' error 0x" + PeersCluster_hex32(o.error) + " value " + std::to_string(o.value) + "\n";
    return out;
  }
};

// A libkz_mc session with a node's daemon in the peer-domain scope.
class Session {
 public:
  explicit Session(const std::string& var) {
    ::setenv("KZ_TAV_VAR_DIR", var.c_str(), 1);
    rc_ = mc_start_session(nullptr, 0, 2, &s_);
    if (rc_ == 0) dispatch_ = std::thread([this] { mc_dispatch(s_, MC_DISPATCH_OPTS_ASSIGN); });
  }
  ~Session() {
    if (rc_ == 0) mc_end_session(s_);
    if (dispatch_.joinable()) dispatch_.join();
  }
  bool ok() const { return rc_ == 0; }
  mc_sess_hndl_t s() const { return s_; }

 private:
  mc_sess_hndl_t s_ = 0;
  int rc_ = -1;
  std::thread dispatch_;
};

// What a query of one resource's attribute said: the error, or the value and
// the node that answered.
struct Answer {
  int rc = -1;
  std::uint32_t error = 0;
  std::string message, node;
  std::int64_t value = -1;
  std::string describe() const {
    return "rc " + std::to_string(rc) + " error 0x" + PeersCluster_hex32(error) + " '" + message + "' node '" + node +
           "' value " + std::to_string(value);
  }
};

Answer query(mc_sess_hndl_t s, const kz_resource_handle_t& h, const char* attr, bool dynamic) {
  Answer a;
  mc_query_rsp_t* r = nullptr;
  const char* names[] = {attr};
  a.rc = dynamic ? mc_query_d_handle_bp(s, &r, &h, names, 1) : mc_query_p_handle_bp(s, &r, &h, names, 1);
  if (a.rc != 0 || !r) return a;
  a.error = r->mc_error.mc_errnum;
  if (r->mc_error.mc_error_msg) a.message = r->mc_error.mc_error_msg;
  if (r->mc_node_name) a.node = r->mc_node_name;
  for (std::uint32_t i = 0; i < r->mc_attr_count; ++i) {
    if (r->mc_attrs[i].mc_at_dtype == KZ_INT32) a.value = r->mc_attrs[i].mc_at_value.val_int32;
  }
  mc_free_response(r);
  return a;
}

class GlobalCluster : public PeersCluster {
 protected:
  void SetUp() override {
    before_start = [this] {
      fs::path classes = tavdtest::bin("") + "/../tests/tavd/rmtest/rmdefs";
      for (int n = 1; n <= 3; ++n) {
        for (const char* f : {"ZEQ.TestGlobalScript.cdef", "GlobalRM.mdef"})
          fs::copy_file(classes / f, tav(n) / "norq/cfg/rmdefs" / f, fs::copy_options::overwrite_existing);
        std::ofstream(tav(n) / "norq/cfg/kz_class_ids", std::ios::app) << kClass << " 211\n";
        fs::create_directories(tav(n) / "rm" / "global");
        // The same resource on every node; its Port tells which node's manager answered.
        std::ofstream(tav(n) / "rm" / "global" / "script") << script[n] << "resource gA " << 10 + n << "\n";
      }
    };
    PeersCluster::SetUp();
  }

  std::string control(int n, const std::string& line) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::snprintf(a.sun_path, sizeof a.sun_path, "%s", (tav(n) / "rm" / "global" / "ctl").c_str());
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
  int count(int n, const char* code) {
    std::string r = control(n, std::string("count ") + code);
    return r.rfind("ok ", 0) == 0 ? std::atoi(r.c_str() + 3) : -1;
  }
  std::string manager_log(int n) { return "--- manager of node " + std::to_string(n) + "\n" + read(tav(n) / "rm/global/log"); }

  // The handle of gA, from an enumeration on node 1 (node 1's manager answers).
  bool handle_of_gA(mc_sess_hndl_t s, kz_resource_handle_t* out) {
    mc_enumerate_rsp_t* en = nullptr;
    std::uint32_t n = 0;
    if (mc_enumerate_resources_bp(s, &en, &n, kClass, "Name == 'gA'") != 0) return false;
    bool found = false;
    for (std::uint32_t i = 0; i < n; ++i)
      if (en[i].mc_rsrc_handle_count == 1) {
        *out = en[i].mc_rsrc_handles[0];
        found = true;
      }
    mc_free_response(en);
    return found;
  }

  std::string all_logs() {
    std::string out;
    for (int n = 1; n <= 3; ++n) out += "==== node " + std::to_string(n) + "\n" + logs(n) + manager_log(n);
    return out;
  }

  std::map<int, std::string> script;  // more script lines per node
};

// Node 1's manager says node 2 serves gA.
class GlobalClusterRedirected : public GlobalCluster {
 protected:
  void SetUp() override {
    script[1] = std::string("redirect ") + kQueryP + " " + hex_id(2) + "\n";
    // Node 3's manager, once started, names node 1.
    script[3] = std::string("redirect ") + kQueryP + " " + hex_id(1) + "\n";
    GlobalCluster::SetUp();
  }
};

TEST_F(GlobalClusterRedirected, AQueryIsAnsweredByTheNodeServingTheResourceAndMovesStopAtTheHopCount) {
  if (IsSkipped() || HasFatalFailure()) return;
  Session c((tav(1) / "var").string());
  ASSERT_TRUE(c.ok());
  kz_resource_handle_t h{};
  ASSERT_TRUE(handle_of_gA(c.s(), &h)) << all_logs();
  EXPECT_EQ(h.header & 0x4000, 0) << "a globalized resource names no node";

  // Node 1's manager names node 2; node 2's manager answers.
  Answer a = query(c.s(), h, "Port", false);
  ASSERT_EQ(a.rc, 0);
  EXPECT_EQ(a.error, 0u) << a.describe() << all_logs();
  EXPECT_EQ(a.value, 12) << "node 2's manager answers\n" << a.describe() << all_logs();
  EXPECT_EQ(count(1, kQueryP), 1);
  EXPECT_EQ(count(2, kQueryP), 1);
  EXPECT_LE(count(3, kQueryP), 0) << "node 3's manager was not asked (it need not run)";

  // Node 2 names node 3 and node 3 names node 1: the query goes 1, 2, 3 and back
  // to 1 with its hop count spent, where it is answered that the resource is not
  // available (no further move).
  ASSERT_EQ(control(2, std::string("redirect ") + kQueryP + " " + hex_id(3)), "ok");
  a = query(c.s(), h, "Port", false);
  ASSERT_EQ(a.rc, 0);
  EXPECT_EQ(a.error, 0x40014u) << a.describe() << all_logs();
  EXPECT_NE(a.message.find("2610-426"), std::string::npos) << a.describe();
  EXPECT_EQ(count(1, kQueryP), 3) << "node 1's manager was asked twice more";
  EXPECT_EQ(count(2, kQueryP), 2);
  EXPECT_EQ(count(3, kQueryP), 1);
}

// Node 1's manager says node 2 serves gA; node 2's manager never answers.
class GlobalClusterHanging : public GlobalCluster {
 protected:
  void SetUp() override {
    script[1] = std::string("redirect ") + kQueryP + " " + hex_id(2) + "\n";
    script[2] = std::string("hang ") + kQueryP + "\n";
    GlobalCluster::SetUp();
  }
};

TEST_F(GlobalClusterHanging, ACommandForANodeThatIsCutOffIsServedHereAfterTheRedirectDelay) {
  if (IsSkipped() || HasFatalFailure()) return;
  Session c((tav(1) / "var").string());
  ASSERT_TRUE(c.ok());
  kz_resource_handle_t h{};
  ASSERT_TRUE(handle_of_gA(c.s(), &h)) << all_logs();
  auto pending = std::async(std::launch::async, [&] { return query(c.s(), h, "Port", false); });
  ASSERT_TRUE(cluster::Harness::wait_until([&] { return count(2, kQueryP) == 1; }, 30s)) << all_logs();
  // Node 1's manager serves gA itself from now on; node 2 goes away.
  ASSERT_EQ(control(1, std::string("redirect ") + kQueryP + " 0"), "ok");
  gc_->topology().cut(2);
  ASSERT_EQ(pending.wait_for(120s), std::future_status::ready) << "the query was not answered\n" << all_logs();
  Answer a = pending.get();
  EXPECT_EQ(a.error, 0u) << a.describe() << all_logs();
  EXPECT_EQ(a.value, 11) << "node 1's manager answers\n" << a.describe() << all_logs();
  EXPECT_EQ(count(1, kQueryP), 2);
}

TEST_F(GlobalCluster, ARegistrationFollowsItsResourceFromNodeToNodeAndComesBackWhenTheLastOneGoes) {
  if (IsSkipped() || HasFatalFailure()) return;
  Session c((tav(1) / "var").string());
  ASSERT_TRUE(c.ok());
  kz_resource_handle_t h{};
  ASSERT_TRUE(handle_of_gA(c.s(), &h)) << all_logs();
  Events ev;
  mc_reg_rsp_t* r = nullptr;
  ASSERT_EQ(mc_reg_event_handle_bp(c.s(), &r, 0, &h, nullptr, 0, "OpState != OpState@P", nullptr, Events::cb, &ev), 0);
  ASSERT_EQ(r->mc_error.mc_errnum, 0u) << all_logs();
  mc_free_response(r);
  ASSERT_TRUE(cluster::Harness::wait_until(
      [&] { return control(1, "set gA OpState 7") == "ok" && ev.wait(node_name(1), 0, 7, 1s); }, 30s))
      << "node 1 serves gA first\n" << ev.describe() << all_logs();

  // Node 1's manager says node 2 serves gA now: the registration goes there, and
  // its events come from node 2's manager; node 1's values no longer count.
  ASSERT_EQ(control(1, "move gA " + hex_id(2)), "ok");
  ASSERT_TRUE(cluster::Harness::wait_until(
      [&] { return control(2, "set gA OpState 8") == "ok" && ev.wait(node_name(2), 0, 8, 1s); }, 30s))
      << "no event from node 2\n" << ev.describe() << all_logs();
  EXPECT_EQ(control(1, "set gA OpState 21"), "ok");
  EXPECT_FALSE(ev.wait(node_name(1), 0, 21, 2s)) << ev.describe();
  // A query on node 1 is answered by node 2 as well.
  Answer a = query(c.s(), h, "OpState", true);
  EXPECT_EQ(a.error, 0u) << a.describe() << all_logs();
  EXPECT_EQ(a.value, 8) << a.describe() << all_logs();

  // Node 2's manager says node 3 serves it: node 2's part of the registration
  // tells node 1, whose registration goes on to node 3.
  ASSERT_EQ(control(2, "move gA " + hex_id(3)), "ok");
  ASSERT_TRUE(cluster::Harness::wait_until(
      [&] { return control(3, "set gA OpState 10") == "ok" && ev.wait(node_name(3), 0, 10, 1s); }, 30s))
      << "no event from node 3\n" << ev.describe() << all_logs();
  EXPECT_EQ(control(2, "set gA OpState 22"), "ok");
  EXPECT_FALSE(ev.wait(node_name(2), 0, 22, 2s)) << ev.describe();
  a = query(c.s(), h, "OpState", true);
  EXPECT_EQ(a.value, 10) << "node 1 asks node 3 now\n" << a.describe() << all_logs();

  // Node 3 is cut off: monitoring is suspended there and comes back to node 1.
  gc_->topology().cut(3);
  EXPECT_TRUE(ev.wait(node_name(3), 0x40015, 0, 120s)) << "no suspension event\n" << ev.describe() << all_logs();
  EXPECT_TRUE(cluster::Harness::wait_until(
      [&] { return control(1, "set gA OpState 9") == "ok" && ev.wait(node_name(1), 0, 9, 1s); }, 60s))
      << "the registration did not come back to node 1\n" << ev.describe() << all_logs();
}

}  // namespace
