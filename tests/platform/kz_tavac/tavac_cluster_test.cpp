// Guards that a class action of the remote-action library runs on the nodes
// it names. Three hosts of the cluster harness: node 1 is a management
// server ("ms1"), nodes 2 and 3 ("mn2", "mn3") its managed nodes; each runs
// the monitoring daemon with the framework test manager. mn2 has two gadgets,
// mn3 one, the server none, so the count a class action answers tells which
// node ran it: asked from the server for "mn3", only mn3 answers (under its
// own name), through the callback and through a response object alike; for
// both names, each answers once under its name; in the server's own scope,
// its own manager. (The library's header and kz_mc's are included together.)
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <filesystem>
#include <map>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "cluster/harness.h"
#include "platform/kz_mc/mc_cmds.h"
#include "platform/kz_mc/mc_rsrc_calls.h"
#include "platform/kz_tavac/tavac.h"
#include "tests/tavd/cluster/mc_session.h"
#include "tests/tavd/cluster/tav_nodes.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

constexpr int kNodes = 3;
// The "tav" service's port: each host is its own network namespace, and a
// daemon that finds the service defined (an installed node) takes that port.
constexpr int kTavPrmPort = 657;
const std::string kKey = "2233445566778899aabbccddeeff00112233445566778899aabbccddeeff0011";

std::string node_name(int n) { return n == 1 ? "ms1" : "mn" + std::to_string(n); }
std::uint64_t node_id(int n) { return 0x6E00000000000000ull + static_cast<std::uint64_t>(n); }

// Every answer of a class action: its node, error and first output value.
struct Answers : TAVACClassActionCallbackV1 {
  struct One {
    std::string node;
    std::uint32_t error;
    long long value;
  };
  std::vector<One> got;
  int handleCallback(TAVACResponseBaseV1* r) override {
    mc_class_action_rsp_3_t* a = static_cast<TAVACClassActionResponseV1*>(r)->getClassAction();
    long long v = -1;
    if (a->mc_data && a->mc_data->count) v = a->mc_data->elements[0].value.val_uint32;
    got.push_back({a->mc_node_name ? a->mc_node_name : "", a->mc_error.mc_errnum, v});
    return 0;
  }
  std::string describe() const {
    std::string s;
    for (const One& o : got)
      s += "node '" + o.node + "' error 0x" + tavcluster::hex32(o.error) + " value " + std::to_string(o.value) + "\n";
    return s.empty() ? "no answer\n" : s;
  }
};

class TavacCluster : public tavcluster::TavNodes {
 protected:
  void SetUp() override {
    HA_CLUSTER_REQUIRE();
    h_ = std::make_unique<cluster::Harness>(cluster::Options{.nodes = kNodes});
    for (int n = 1; n <= kNodes; ++n) ASSERT_NO_FATAL_FAILURE(prepare(n));
    for (int n = 1; n <= kNodes; ++n) ASSERT_NO_FATAL_FAILURE(start_tavd(n));
  }
  void TearDown() override {
    ::unsetenv("KZ_TAV_VAR_DIR");
    if (!h_) return;
    if (HasFailure())
      for (int n = 1; n <= kNodes; ++n) std::cerr << "---- node " << n << "\n" << logs(n);
    for (int n = 1; n <= kNodes; ++n) {
      opctl(n, {"stop", "kztav", "-c"});
      opctl(n, {"master", "stop"});
    }
  }
  cluster::Harness& h() override { return *h_; }
  std::vector<std::pair<std::string, std::string>> controller_env(int n) override {
    return {{"OPCTL_STATE_DIR", (tav(n) / "opctl/state").string()},
            {"OPCTL_SOCKET_DIR", (tav(n) / "opctl/soc").string()},
            {"KZ_TAV_VAR_DIR", (tav(n) / "var").string()}};
  }

  void prepare(int n) {
    prepare_node(n, {"opctl/state", "opctl/soc"});
    // The framework test manager's classes, its start command this build's program.
    fs::path from = tavdtest::bin("") + "/../tests/rmf_testmgr/rmdefs";
    ASSERT_TRUE(fs::exists(from / "kz_class_ids")) << "the test manager's classes are not built: " << from;
    for (const char* f : {"ZEQ.TestGadget.cdef", "ZEQ.TestWidget.cdef", "TestFW.mdef"})
      fs::copy_file(from / f, tav(n) / "norq/cfg/rmdefs" / f, fs::copy_options::overwrite_existing);
    std::ofstream(tav(n) / "norq/cfg/kz_class_ids", std::ios::app) << read(from / "kz_class_ids");
    write(cfg(n) / "node_identity", "node_id 0x" + hex(node_id(n)) + "\nnode_number 1\n");
    write(tav(n) / "prm.nodes", std::to_string(n) + " " + h().address(n) + " " + std::to_string(kTavPrmPort) + "\n");
    write(tav(n) / "prm.key", "# the management domain's key\n" + kKey + "\n");
    dcfg_file_image img;
    img.seqno = 1;
    // The server's managed-node table names the managed nodes; a managed
    // node's control-point table names the server (with the name the node has there).
    img.type = n == 1 ? 1 : 3;
    for (int k = 1; k <= kNodes; ++k) {
      if (k == n || (n != 1 && k != 1)) continue;
      dcfg_node_rec r = tavcluster::table_node(node_id(k), k, node_name(n == 1 ? k : n));
      r.addresses = {::inet_addr(h().address(k).c_str())};
      r.seqno = 1;
      img.nodes.push_back(r);
    }
    if (n == 1) {
      write(cfg(n) / "kztav.isdd", "");
      write_table(cfg(n) / "kztav.mntbl", img);
    } else {
      write_table(cfg(n) / "kztav.mcptbl", img);
    }
  }
  void start_tavd(int n) {
    ASSERT_TRUE(opctl(n, {"master", "start"}).ok());
    define_and_start(n, tav(n) / "no-group-daemon");
  }

  // Defines gadgets on node n's own manager.
  void define_gadgets(int n, const std::vector<std::string>& names) {
    tavcluster::McSession c((tav(n) / "var").string(), MC_SESSION_OPTS_LOCAL_SCOPE);
    ASSERT_TRUE(c.ok()) << logs(n);
    mc_sess_hndl_t s = c.s();
    for (const std::string& name : names) {
      mc_attribute_t a{const_cast<char*>("Name"), 0, KZ_CHAR_PTR, {}};
      a.mc_at_value.ptr_char = const_cast<char*>(name.c_str());
      mc_define_rsrc_rsp_t* d = nullptr;
      ASSERT_EQ(mc_define_resource_bp(s, &d, "ZEQ.TestGadget", &a, 1, nullptr), 0);
      EXPECT_EQ(d->mc_error.mc_errnum, 0u) << logs(n);
      mc_free_response(d);
    }
  }

  std::unique_ptr<cluster::Harness> h_;
};

TEST_F(TavacCluster, AClassActionRunsOnTheNodesItNamesAndAnswersUnderTheirNames) {
  if (IsSkipped() || HasFatalFailure()) return;
  ASSERT_NO_FATAL_FAILURE(define_gadgets(2, {"g1", "g2"}));
  ASSERT_NO_FATAL_FAILURE(define_gadgets(3, {"g3"}));
  ::setenv("KZ_TAV_VAR_DIR", (tav(1) / "var").c_str(), 1);
  TAVACSessionV1 server(TAVACTrace::TAVAC_TRACE_LEVEL_ERROR, nullptr, 0, MC_SESSION_OPTS_DM_SCOPE);

  char mn2[] = "mn2", mn3[] = "mn3";
  char* one[] = {mn3};
  TAVACInvokeClassActionRequestV1 onMn3("ZEQ.TestGadget", "Count", one, 1, nullptr);
  Answers a;
  // The server may not have heard from mn3 yet: it answers that, and is asked again.
  EXPECT_TRUE(cluster::Harness::wait_until(
      [&] {
        a.got.clear();
        server.submitRequest(&onMn3, &a);
        return !onMn3.failed() && !a.got.empty() && a.got[0].error == 0;
      },
      60s, 500ms))
      << "rc " << onMn3.getErrorCode() << "\n" << a.describe() << logs(1) << logs(3);
  ASSERT_EQ(a.got.size(), 1u) << "only the node named answers\n" << a.describe();
  EXPECT_EQ(a.got[0].node, "mn3") << a.describe();
  EXPECT_EQ(a.got[0].value, 1) << "mn3's manager counted its gadget\n" << a.describe();

  TAVACClassActionResponseV1 kept;
  TAVACInvokeClassActionRequestV1 again("ZEQ.TestGadget", "Count", one, 1, nullptr);
  server.submitRequest(&again, &kept);
  ASSERT_FALSE(again.failed()) << again.getErrorCode();
  ASSERT_NE(kept.getClassAction(), nullptr);
  ASSERT_NE(kept.getClassAction()->mc_node_name, nullptr);
  EXPECT_STREQ(kept.getClassAction()->mc_node_name, "mn3");
  ASSERT_NE(kept.getClassAction()->mc_data, nullptr);
  EXPECT_EQ(kept.getClassAction()->mc_data->elements[0].value.val_uint32, 1u);

  char* both[] = {mn2, mn3};
  TAVACInvokeClassActionRequestV1 onBoth("ZEQ.TestGadget", "Count", both, 2, nullptr);
  Answers b;
  EXPECT_TRUE(cluster::Harness::wait_until(
      [&] {
        b.got.clear();
        server.submitRequest(&onBoth, &b);
        return !onBoth.failed() && b.got.size() == 2 && b.got[0].error == 0 && b.got[1].error == 0;
      },
      60s, 500ms))
      << b.describe() << logs(2);
  std::map<std::string, long long> counted;
  for (const Answers::One& o : b.got) counted[o.node] = o.value;
  EXPECT_EQ(counted, (std::map<std::string, long long>{{"mn2", 2}, {"mn3", 1}})) << b.describe();

  // The server's own scope: its own manager, which has no gadget.
  TAVACSessionV1 local(0, nullptr, 0, MC_SESSION_OPTS_LOCAL_SCOPE);
  TAVACInvokeClassActionRequestV1 here("ZEQ.TestGadget", "Count", nullptr, 0, nullptr);
  Answers h;
  local.submitRequest(&here, &h);
  ASSERT_FALSE(here.failed()) << here.getErrorCode();
  ASSERT_EQ(h.got.size(), 1u) << h.describe();
  EXPECT_EQ(h.got[0].value, 0) << h.describe();
}

}  // namespace
