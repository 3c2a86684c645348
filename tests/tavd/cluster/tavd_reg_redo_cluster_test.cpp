// Registrations by select string that name nodes, across three nodes whose
// daemons run the scripted test manager: a node whose daemon joins late gets
// the selections that name it (and no others); a new domain table on node 1
// that renames node 3 takes node 3 out of a selection by node name (node 3
// ends its match set and lets the resources go) and renaming it back brings it
// in again; and when node 3 is cut off, the resources that leave the selection
// are reported to the client by node 1, since node 3 cannot evaluate them a
// last time. A node dropped from the table takes its resources out of a
// selection, each reported gone by its name; a selection whose match set cannot
// reach a node hears that from the node error; and when node 3 is lost, each
// of its resources in a registration is reported once as no longer available,
// while node 2's keep sending their events.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "platform/kz_mc/mc.h"
#include "platform/kz_mc/mc_events.h"
#include "platform/kz_mc/mc_qdef.h"
#include "tests/tavd/cluster/peers_cluster.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using namespace peerstest;

// The events of one registration.
struct Events {
  struct One {
    std::uint32_t error, flags;
    std::string node;
    std::int32_t value;
    std::string message;
    kz_resource_handle_t rh;
  };
  std::mutex m;
  std::condition_variable cv;
  std::vector<One> got;
  static void cb(mc_sess_hndl_t, mc_event_2_t* e, void* arg) {
    auto* self = static_cast<Events*>(arg);
    One o{e->mc_error.mc_errnum, e->mc_event_flags, e->mc_node_name ? e->mc_node_name : "",
          e->mc_attr_count && e->mc_attrs[0].mc_at_dtype == KZ_INT32 ? e->mc_attrs[0].mc_at_value.val_int32 : -1,
          e->mc_error.mc_error_msg ? e->mc_error.mc_error_msg : "", e->mc_rsrc_hndl};
    mc_free_response(e);
    std::lock_guard<std::mutex> lock(self->m);
    self->got.push_back(o);
    self->cv.notify_all();
  }
  template <typename Pred>
  bool wait(Pred p, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, limit, [&] {
      for (const One& o : got)
        if (p(o)) return true;
      return false;
    });
  }
  bool value(const std::string& node, std::int32_t v, std::chrono::milliseconds limit) {
    return wait([&](const One& o) { return o.error == 0 && o.node == node && o.value == v; }, limit);
  }
  // An event that says a resource left the registration (undefined there).
  int left(const std::string& node) {
    std::lock_guard<std::mutex> lock(m);
    int n = 0;
    for (const One& o : got) n += (o.flags & 0x60) == 0x60 && o.node == node;
    return n;
  }
  std::string describe() {
    std::lock_guard<std::mutex> lock(m);
    std::string out;
    for (const One& o : got)
      out += "  node '" + o.node + "' error 0x" + PeersCluster_hex32(o.error) + " flags 0x" +
             PeersCluster_hex32(o.flags) + " value " + std::to_string(o.value) + "\n";
    return out;
  }
};

int counter(const std::string& status, const std::string& name) {
  std::size_t at = status.find(name);
  if (at == std::string::npos) return -1;
  at = status.find('=', at);
  return at == std::string::npos ? -1 : std::atoi(status.c_str() + at + 1);
}

// Every node runs the scripted manager with two resources of its own, its
// class with node ids (a selection can name nodes).
class RegRedo : public PeersClusterWithManager {
 protected:
  void SetUp() override {
    before_start = [this] {
      fs::path classes = tavdtest::bin("") + "/../tests/tavd/rmtest/rmdefs-nodeids";
      for (int n = 1; n <= 3; ++n) {
        for (const char* f : {"ZEQ.TestScript.cdef", "ScriptRM.mdef"})
          fs::copy_file(classes / f, tav(n) / "norq/cfg/rmdefs" / f, fs::copy_options::overwrite_existing);
        std::ofstream(tav(n) / "norq/cfg/kz_class_ids", std::ios::app) << read(classes / "kz_class_ids");
        std::ofstream(tav(n) / "rm" / "script") << "resource r" << n << "a 10\nresource r" << n << "b 20\n";
      }
    };
    PeersCluster::SetUp();
  }
  void TearDown() override {
    session_.reset();
    PeersClusterWithManager::TearDown();
  }

  // A libkz_mc session with node 1's daemon in the peer-domain scope.
  struct Session {
    explicit Session(const std::string& var) {
      ::setenv("KZ_TAV_VAR_DIR", var.c_str(), 1);
      rc = mc_start_session(nullptr, 0, 2, &s);
      if (rc == 0) dispatch = std::thread([this] { mc_dispatch(s, MC_DISPATCH_OPTS_ASSIGN); });
    }
    ~Session() {
      if (rc == 0) mc_end_session(s);
      if (dispatch.joinable()) dispatch.join();
    }
    mc_sess_hndl_t s = 0;
    int rc = -1;
    std::thread dispatch;
  };
  Session& session() {
    if (!session_) session_ = std::make_unique<Session>((tav(1) / "var").string());
    return *session_;
  }

  void select(const char* which, Events* ev) {
    mc_reg_rsp_t* r = nullptr;
    ASSERT_EQ(session().rc, 0);
    ASSERT_EQ(mc_reg_event_select_bp(session().s, &r, 0, "ZEQ.TestScript", which, nullptr, 0, "OpState != OpState@P",
                                     nullptr, Events::cb, ev),
              0);
    ASSERT_EQ(r->mc_error.mc_errnum, 0u) << logs(1);
    mc_free_response(r);
  }

  // Node 1's daemon takes a peer-domain table in which node 3 is named `name3`.
  void rename_node3(const std::string& name3, const std::string& suffix) {
    dcfg_file_image img;
    img.type = 4;
    img.seqno = 2;
    for (int k = 1; k <= 3; ++k) {
      dcfg_node_rec r;
      r.node_id = node_id(k);
      r.node_number = static_cast<std::uint16_t>(k);
      r.names = {k == 3 ? name3 : node_name(k)};
      img.nodes.push_back(r);
    }
    std::vector<std::uint8_t> table = dcfg_build_table(img);
    fs::path tp = tav(1) / "var" / kClusterId / "cfg" / ("kztav.srcntbl." + suffix);
    std::ofstream(tp, std::ios::binary).write(reinterpret_cast<const char*>(table.data()),
                                              static_cast<std::streamsize>(table.size()));
    auto r = h().exec(1, {.argv = {cluster::Harness::program("tav_dcfg_request"), "3", suffix}, .env = controller_env(1)},
                      20s);
    ASSERT_TRUE(r.ok()) << "node 1's daemon did not take the table\n" << r.output << logs(1);
  }

  // Node 1's daemon takes a peer-domain table of `nodes` only; a table that drops
  // a node is refused while that node is still up or recovering there, so it
  // is offered again until taken.
  bool take_table(const std::vector<int>& nodes, const std::string& suffix, std::chrono::seconds limit) {
    dcfg_file_image img;
    img.type = 4;
    img.seqno = 3;
    for (int k : nodes) {
      dcfg_node_rec r;
      r.node_id = node_id(k);
      r.node_number = static_cast<std::uint16_t>(k);
      r.names = {node_name(k)};
      img.nodes.push_back(r);
    }
    std::vector<std::uint8_t> table = dcfg_build_table(img);
    fs::path tp = tav(1) / "var" / kClusterId / "cfg" / ("kztav.srcntbl." + suffix);
    return cluster::Harness::wait_until(
        [&] {
          std::ofstream(tp, std::ios::binary).write(reinterpret_cast<const char*>(table.data()),
                                                    static_cast<std::streamsize>(table.size()));
          auto r = h().exec(
              1, {.argv = {cluster::Harness::program("tav_dcfg_request"), "3", suffix}, .env = controller_env(1)}, 20s);
          return r.ok();
        },
        limit);
  }

  // Sets the value on node n's manager until the registration's event of it comes.
  bool value_arrives(int n, const char* rsrc, int v, Events& ev, const std::string& from, std::chrono::seconds limit) {
    return cluster::Harness::wait_until(
        [&] {
          return control(n, std::string("set ") + rsrc + " OpState " + std::to_string(v)) == "ok" &&
                 ev.value(from, v, 1s);
        },
        limit);
  }

  std::unique_ptr<Session> session_;
};

TEST_F(RegRedo, ANodeThatJoinsLateGetsTheSelectionsThatNameItAndNoOthers) {
  if (IsSkipped() || HasFatalFailure()) return;
  opctl(3, {"stop", "kztav", "-c"});
  ASSERT_TRUE(wait_members(1, 1, 60s)) << status(1);
  Events three, two;
  select("NodeNameList == 'pn3'", &three);
  select("NodeNameList == 'pn2'", &two);
  ASSERT_TRUE(value_arrives(2, "r2a", 4, two, "pn2", 30s)) << two.describe() << logs(1) << logs(2);

  start_tavd(3);
  ASSERT_TRUE(wait_members(1, 2, 90s)) << "node 3 does not join\n" << status(1);
  EXPECT_TRUE(value_arrives(3, "r3a", 7, three, "pn3", 60s))
      << "the selection naming node 3 did not reach it\n" << three.describe() << manager_log(3) << logs(1) << logs(3);
  EXPECT_TRUE(value_arrives(3, "r3b", 8, three, "pn3", 30s)) << three.describe();
  // Only the selection that names it: one match set kept there.
  EXPECT_EQ(counter(status(3), "SAMI recs creatd"), 1) << status(3);
  EXPECT_FALSE(two.value("pn3", 7, 1ms)) << two.describe();
}

TEST_F(RegRedo, ANewDomainTableMovesASelectionByNodeName) {
  if (IsSkipped() || HasFatalFailure()) return;
  // Each node's manager lists its own resources for node 1's command (the
  // select string node 1 makes names node 1's locator; each node applies it
  // to itself).
  mc_enumerate_rsp_t* en = nullptr;
  std::uint32_t count = 0;
  ASSERT_EQ(mc_enumerate_resources_bp(session().s, &en, &count, "ZEQ.TestScript", nullptr), 0);
  std::size_t handles = 0;
  for (std::uint32_t i = 0; i < count; ++i) handles += en[i].mc_rsrc_handle_count;
  mc_free_response(en);
  EXPECT_EQ(handles, 6u) << logs(1) << logs(2);
  Events ev;
  select("NodeNameList == 'pn3'", &ev);
  ASSERT_TRUE(value_arrives(3, "r3a", 5, ev, "pn3", 30s)) << ev.describe() << logs(1) << logs(3);
  std::string s3 = status(3);
  int freed = counter(s3, "SAMI recs freed"), created = counter(s3, "SAMI recs creatd");
  int unassigned = counter(s3, "Insts unassigned");

  // Node 3 is "pn3x" now: the selection names no node, node 3 ends its match set
  // and lets the registration's resources go, and the client hears they left.
  rename_node3("pn3x", "renamed");
  EXPECT_TRUE(cluster::Harness::wait_until(
      [&] {
        std::string s = status(3);
        return counter(s, "SAMI recs freed") > freed && counter(s, "Insts unassigned") >= unassigned + 2;
      },
      30s))
      << "node 3 kept the selection\n" << status(3) << logs(1) << logs(3);
  EXPECT_TRUE(ev.wait([](const Events::One& o) { return (o.flags & 0x60) == 0x60; }, 20s)) << ev.describe();
  EXPECT_EQ(control(3, "set r3a OpState 21"), "ok");
  std::this_thread::sleep_for(3s);
  EXPECT_FALSE(ev.value("pn3", 21, 1ms)) << "an event of a node the selection no longer names\n" << ev.describe();

  // Named "pn3" again: node 3 gets the match set and its resources' events come.
  rename_node3("pn3", "back");
  EXPECT_TRUE(cluster::Harness::wait_until([&] { return counter(status(3), "SAMI recs creatd") > created; }, 30s))
      << status(3) << logs(1);
  EXPECT_TRUE(value_arrives(3, "r3a", 22, ev, "pn3", 60s))
      << "node 3 was not brought back into the selection\n" << ev.describe() << logs(1) << logs(3);
  // Node 2 never had a match set of it.
  EXPECT_EQ(counter(status(2), "SAMI recs creatd"), 0) << status(2);
}

TEST_F(RegRedo, ResourcesThatLeaveASelectionOfACutOffNodeAreReportedByThisNode) {
  if (IsSkipped() || HasFatalFailure()) return;
  Events ev;
  select("NodeNameList == 'pn3'", &ev);
  ASSERT_TRUE(value_arrives(3, "r3a", 5, ev, "pn3", 30s)) << ev.describe() << logs(1) << logs(3);
  ASSERT_TRUE(value_arrives(3, "r3b", 6, ev, "pn3", 30s)) << ev.describe() << logs(1) << logs(3);
  gc_->topology().cut(3);
  ASSERT_TRUE(wait_members(1, 1, 60s)) << "node 1 still counts node 3\n" << status(1);
  // The table takes node 3 out of the selection; node 3 cannot be told, so node
  // 1 finishes the partial unregistration: both resources reported left, by the
  // name node 1 now has for node 3.
  rename_node3("pn3x", "cut");
  EXPECT_TRUE(cluster::Harness::wait_until([&] { return ev.left("pn3x") >= 2; }, 30s))
      << ev.describe() << logs(1);
  EXPECT_EQ(ev.left("pn3"), 0) << ev.describe();
}

TEST_F(RegRedo, ANodeDroppedFromTheTablesTakesItsResourcesOutOfTheSelection) {
  if (IsSkipped() || HasFatalFailure()) return;
  Events ev;
  select("Name != 'none'", &ev);
  ASSERT_TRUE(value_arrives(3, "r3a", 5, ev, "pn3", 30s)) << ev.describe() << logs(1) << logs(3);
  ASSERT_TRUE(value_arrives(3, "r3b", 6, ev, "pn3", 30s)) << ev.describe() << logs(1) << logs(3);
  ASSERT_TRUE(value_arrives(2, "r2a", 7, ev, "pn2", 30s)) << ev.describe() << logs(1) << logs(2);
  gc_->topology().cut(3);
  ASSERT_TRUE(wait_members(1, 1, 60s)) << "node 1 still counts node 3\n" << status(1);
  auto gone = [&](const std::string& node) {
    std::lock_guard<std::mutex> lock(ev.m);
    int n = 0;
    for (const Events::One& o : ev.got) n += o.error == 0 && o.flags == 160 && o.node == node;
    return n;
  };
  ASSERT_EQ(gone("pn3"), 0) << ev.describe();

  // Node 3 leaves the domain's table: both its resources leave the selection,
  // each reported once by the node's name; node 2's stay.
  ASSERT_TRUE(take_table({1, 2}, "dropped", 90s)) << "node 1's daemon did not take the table\n" << logs(1);
  EXPECT_TRUE(cluster::Harness::wait_until([&] { return gone("pn3") >= 2; }, 30s)) << ev.describe() << logs(1);
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(gone("pn3"), 2) << ev.describe();
  EXPECT_EQ(gone("pn2"), 0) << ev.describe();
  EXPECT_TRUE(value_arrives(2, "r2a", 8, ev, "pn2", 30s)) << "node 2's resources left too\n" << ev.describe() << logs(1);
  EXPECT_NE(status(1).find("Daemon is a member of the peer domain"), std::string::npos) << status(1);
}

TEST_F(RegRedo, ASelectionThatCannotReachANodeIsToldSo) {
  if (IsSkipped() || HasFatalFailure()) return;
  gc_->topology().cut(3);
  ASSERT_TRUE(wait_members(1, 1, 60s)) << "node 1 still counts node 3\n" << status(1);
  Events ev;
  select("Name != 'none'", &ev);
  EXPECT_TRUE(ev.wait([](const Events::One& o) { return o.error == 0x40011 && o.node == "pn3"; }, 30s))
      << "no node error for node 3\n" << ev.describe() << logs(1);
  EXPECT_TRUE(value_arrives(2, "r2a", 9, ev, "pn2", 30s)) << ev.describe() << logs(1) << logs(2);
  std::lock_guard<std::mutex> lock(ev.m);
  int errors = 0;
  for (const Events::One& o : ev.got) errors += o.error != 0;
  EXPECT_EQ(errors, 1) << ev.describe();
}

TEST_F(RegRedo, EachResourceOfALostNodeIsReportedOnceAndTheOthersGoOn) {
  if (IsSkipped() || HasFatalFailure()) return;
  Events ev;
  select("Name != 'none'", &ev);
  ASSERT_TRUE(value_arrives(3, "r3a", 5, ev, "pn3", 30s)) << ev.describe() << logs(1) << logs(3);
  ASSERT_TRUE(value_arrives(3, "r3b", 6, ev, "pn3", 30s)) << ev.describe() << logs(1) << logs(3);
  ASSERT_TRUE(value_arrives(2, "r2a", 7, ev, "pn2", 30s)) << ev.describe() << logs(1) << logs(2);
  kz_resource_handle_t r3[2]{};
  {
    std::lock_guard<std::mutex> lock(ev.m);
    for (const Events::One& o : ev.got)
      if (o.error == 0 && o.node == "pn3") r3[o.value == 5 ? 0 : 1] = o.rh;
  }
  ASSERT_NE(std::memcmp(&r3[0], &r3[1], sizeof r3[0]), 0) << "node 3's two resources";

  gc_->topology().cut(3);
  ASSERT_TRUE(wait_members(1, 1, 60s)) << "node 1 still counts node 3\n" << status(1);
  auto lost = [&](const kz_resource_handle_t* rh) {
    std::lock_guard<std::mutex> lock(ev.m);
    int n = 0;
    for (const Events::One& o : ev.got)
      n += o.error == 0x40011 && (!rh || std::memcmp(&o.rh, rh, sizeof *rh) == 0);
    return n;
  };
  EXPECT_TRUE(cluster::Harness::wait_until([&] { return lost(&r3[0]) >= 1 && lost(&r3[1]) >= 1; }, 30s))
      << "node 3's resources were not reported\n" << ev.describe() << logs(1);
  // Node 2's resources keep sending events; nothing more is said of node 3's.
  EXPECT_TRUE(value_arrives(2, "r2a", 8, ev, "pn2", 30s)) << "node 2's resources stopped\n" << ev.describe() << logs(1);
  EXPECT_TRUE(value_arrives(2, "r2b", 9, ev, "pn2", 30s)) << ev.describe() << logs(1);
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(lost(&r3[0]), 1) << ev.describe();
  EXPECT_EQ(lost(&r3[1]), 1) << ev.describe();
  EXPECT_EQ(lost(nullptr), 2) << "an error for another resource\n" << ev.describe();
  std::lock_guard<std::mutex> lock(ev.m);
  for (const Events::One& o : ev.got) {
    if (o.error != 0x40011) continue;
    EXPECT_EQ(o.node, "pn3");
    EXPECT_NE(o.message.find("2610-430"), std::string::npos) << o.message;
    EXPECT_NE(o.message.find("pn3"), std::string::npos) << "the message names the node: " << o.message;
  }
}

}  // namespace
