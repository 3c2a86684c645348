// The partition command class reaching partitions that are other nodes: a
// console node and two partition nodes (network namespaces on a bridge, the
// tests/cluster harness), the partitions' monitoring daemons serving their
// reconfiguration manager and host classes (the fixture manager); the
// console's daemon is the server of a management domain whose managed nodes
// are the two partitions. QueryPartition for one partition asks it for its
// capabilities, DLParCommand runs through it and answers its output,
// RemoteCommand's shutdown reaches it as the one command text it takes, and each
// goes to its own partition only.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cluster/harness.h"
#include "proto/dcfg/table_file.h"
#include "tests/partitionopd/support/sd_input.h"
#include "tests/proberd/support/manager_node.h"

namespace {

using namespace rmtesting;
using namespace std::chrono_literals;
using partoptest::Input;
namespace fs = std::filesystem;

// The "tav" service's port: each host is its own network namespace, and a
// daemon that finds the service defined (an installed node) takes that port.
constexpr int kTavPrmPort = 657;
const std::string kKey = "0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0";
constexpr const char* kClass = "ZEQ.LparCmd";

std::string world_rmdefs(const char* side) { return testctl::bin_dir() + "/../tests/partitionopd/fixtures/rmdefs-" + side; }
// Node 1 is the console; nodes 2 and 3 the partitions lparA and lparB.
std::string name_of(int n) { return n == 1 ? "console" : n == 2 ? "lparA" : "lparB"; }
std::uint64_t id_of(int n) { return 0x5100000000000000ull + static_cast<std::uint64_t>(n); }

std::string read(const fs::path& p) {
  std::ifstream f(p);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

class PartitionsBetweenNodes : public ::testing::Test {
 protected:
  void SetUp() override {
    HA_CLUSTER_REQUIRE();
    h_ = std::make_unique<cluster::Harness>(cluster::Options{.nodes = 3});
    for (int n = 1; n <= 3; ++n) prepare(n);
    for (int n = 1; n <= 3; ++n) start(n);
    if (HasFatalFailure()) return;
    // The console's clients: this process, on the console's daemon.
    ::setenv("KZ_TAV_VAR_DIR", (tav(1) / "var").c_str(), 1);
    client_ = std::make_unique<Client>();
    ASSERT_TRUE(client_->ok()) << logs(1);
    ASSERT_TRUE(define("ZEQ.FleetCtrl", {text_attr("Name", "settings")}));
    for (int n = 2; n <= 3; ++n)
      ASSERT_TRUE(define("ZEQ.ManagedNode", {text_attr("Name", name_of(n).c_str()), text_attr("Hostname", name_of(n).c_str()),
                                             text_attr("HWModel", "9117"), text_attr("HWSerialNum", "SN1"),
                                             text_attr("LParID", n == 2 ? "1" : "2"), text_attr("DVXVersion", "1.4")}));
  }
  void TearDown() override {
    if (!h_) return;
    if (HasFailure())
      for (int n = 1; n <= 3; ++n) std::cerr << "---- node " << n << "\n" << logs(n);
    client_.reset();
    for (int n = 1; n <= 3; ++n) {
      opctl(n, {"stop", "kztav", "-c"});
      opctl(n, {"master", "stop"});
    }
    ::unsetenv("KZ_TAV_VAR_DIR");
  }

  fs::path tav(int n) { return h_->node_dir(n) / "tav"; }
  fs::path cfg(int n) { return tav(n) / "var/cfg"; }
  fs::path world_log(int n) { return tav(n) / "world.log"; }

  static void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
    fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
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

  void install(int n, const std::vector<std::string>& dirs) {
    fs::path rmdefs = tav(n) / "norq/cfg/rmdefs";
    fs::create_directories(rmdefs);
    std::string ids;
    for (const std::string& dir : dirs) {
      ASSERT_TRUE(fs::exists(dir + "/kz_class_ids")) << "class definitions missing under " << dir;
      for (const auto& e : fs::directory_iterator(dir)) {
        std::string f = e.path().filename().string();
        if (f == "kz_class_ids") ids += read(e.path());
        else fs::copy_file(e.path(), rmdefs / f, fs::copy_options::overwrite_existing);
      }
    }
    std::ofstream(tav(n) / "norq/cfg/kz_class_ids") << ids;
  }

  void prepare(int n) {
    for (const char* d : {"var/IW/lck", "var/IW/soc", "var/IW/log", "var/IW/run", "var/cfg", "tmp", "opctl/state", "opctl/soc"})
      fs::create_directories(tav(n) / d);
    // The console knows the partitions' classes too: its clients' commands
    // for them are checked against their definitions before they travel.
    if (n == 1) install(n, {test_rmdefs("partitionopd/lparcmd"), world_rmdefs("console"), world_rmdefs("partition")});
    else install(n, {world_rmdefs("partition")});
    write(cfg(n) / "kztav.acls", n == 1 ? "DEFAULT\n  root@LOCALHOST * rwax\n" : "DEFAULT\n  * * rwax\n");
    write(cfg(n) / "node_identity", "node_id 0x" + hex(id_of(n)) + "\nnode_number 1\n");
    write(tav(n) / "prm.nodes", std::to_string(n) + " " + h_->address(n) + " " + std::to_string(kTavPrmPort) + "\n");
    write(tav(n) / "prm.key", kKey + "\n");
    dcfg_file_image img;
    img.seqno = 1;
    if (n == 1) {
      write(cfg(n) / "kztav.isdd", "");
      img.type = 1;
      for (int k = 2; k <= 3; ++k) {
        dcfg_node_rec r;
        r.node_id = id_of(k);
        r.node_number = static_cast<std::uint16_t>(k - 1);
        r.names = {name_of(k)};
        r.addresses = {::inet_addr(h_->address(k).c_str())};
        r.seqno = 1;
        img.nodes.push_back(r);
      }
      write_table(cfg(n) / "kztav.mntbl", img);
    } else {
      img.type = 3;
      dcfg_node_rec r;
      r.node_id = id_of(1);
      r.node_number = 1;
      r.names = {name_of(n)};  // the name this partition has at the console
      r.addresses = {::inet_addr(h_->address(1).c_str())};
      r.seqno = 1;
      img.nodes.push_back(r);
      write_table(cfg(n) / "kztav.mcptbl", img);
    }
  }

  std::vector<std::pair<std::string, std::string>> controller_env(int n) {
    return {{"OPCTL_STATE_DIR", (tav(n) / "opctl/state").string()},
            {"OPCTL_SOCKET_DIR", (tav(n) / "opctl/soc").string()},
            {"KZ_TAV_VAR_DIR", (tav(n) / "var").string()}};
  }
  cluster::ExecResult opctl(int n, std::vector<std::string> words) {
    words.insert(words.begin(), cluster::Harness::program("opctl"));
    return h_->exec(n, {.argv = words, .env = controller_env(n)}, 20s);
  }

  void start(int n) {
    ASSERT_TRUE(opctl(n, {"master", "start"}).ok());
    std::string env = "KZ_TAV_VAR_DIR=" + (tav(n) / "var").string() + " KZ_CFG_DIR=" + cfg(n).string() +
                      " KZ_TAV_TMP_DIR=" + (tav(n) / "tmp").string() + " KZ_FFDC_ERRLOG=" + (tav(n) / "errlog").string() +
                      " KZ_FFDC_SYSLOG=0 KZ_TAV_INSTALL_DIR=" + (tav(n) / "norq").string() +
                      " KZ_PRM_NODES=" + (tav(n) / "prm.nodes").string() + " KZ_PRM_KEY_FILE=" +
                      (tav(n) / "prm.key").string() + " KZ_PRM_LOCAL_NODE=" + std::to_string(n) +
                      " KZ_PRM_TRACE_FILE=" + (tav(n) / "prm.trace").string() +
                      " PARTITION_WORLD_LOG=" + world_log(n).string() + " NLSPATH=/nonexistent/%N";
    opctl(n, {"remove", "kztav"});
    auto def = opctl(n, {"define", "kztav", "-p", cluster::Harness::program("tavd"), "-a", "-d all=1", "-e", env});
    ASSERT_TRUE(def.ok()) << def.output;
    auto st = opctl(n, {"start", "kztav"});
    ASSERT_TRUE(st.ok()) << st.output;
    ASSERT_TRUE(cluster::Harness::wait_until([&] { return fs::exists(tav(n) / "var/IW/soc/mc/clsrv"); }, 20s))
        << "tavd on node " << n << " made no client socket\n" << logs(n);
  }

  std::string logs(int n) {
    std::string manager = read(tav(n) / "var/IW/log/mc/ZEQ.PartitionOp/trace");
    for (char& c : manager)
      if (c && static_cast<unsigned char>(c) < 0x20 && c != '\n') c = ' ';
    manager.erase(std::remove(manager.begin(), manager.end(), '\0'), manager.end());
    if (manager.size() > 20000) manager = manager.substr(manager.size() - 20000);
    return "--- default log\n" + read(tav(n) / "var/IW/log/mc/default") + "--- error log\n" + read(tav(n) / "errlog") +
           "--- messaging trace\n" + read(tav(n) / "prm.trace") + "--- partitionopd trace\n" + manager +
           "--- status\n" + opctl(n, {"status", "kztav", "-l"}).output;
  }

  bool define(const char* cls, std::vector<mc_attribute_t> attrs) {
    mc_define_rsrc_rsp_t* d = nullptr;
    int rc = mc_define_resource_bp(client_->s(), &d, cls, attrs.data(), static_cast<std::uint32_t>(attrs.size()), nullptr);
    bool ok = rc == 0 && d && d->mc_error.mc_errnum == 0;
    if (!ok && d && d->mc_error.mc_error_msg) ADD_FAILURE() << d->mc_error.mc_error_msg << logs(1);
    mc_free_response(d);
    return ok;
  }
  ActionAnswer action(const char* name, Input& in) { return class_action(client_->s(), kClass, name, in.get()); }
  // The QueryPartition record of one partition (none when it is not there).
  std::optional<std::vector<kz_sd_element_t>> partition(const char* lpar, std::vector<std::string>* texts = nullptr) {
    Input in;
    in.str("9117").str("SN1").str(lpar);
    ActionAnswer a = action("QueryPartition", in);
    if (a.records.size() != 1 || a.records[0].size() < 11 || a.records[0][0].value.val_int32 != 0) return std::nullopt;
    if (texts) *texts = a.texts[0];
    return a.records[0];
  }

  std::unique_ptr<cluster::Harness> h_;
  std::unique_ptr<Client> client_;
};

// The record of QueryPartition: Rc, Hostname, IPAddr, LParID, Active, OSType,
// OSLevel, DLParCaps, DLParInfo, SysCmdCaps1, SysCmdCaps2.
constexpr std::size_t kActive = 4, kDLParCaps = 7, kSysCmdCaps1 = 9;

TEST_F(PartitionsBetweenNodes, CommandsReachThePartitionsDaemons) {
  if (IsSkipped() || HasFatalFailure()) return;
  // Each partition's capabilities come from its own reconfiguration manager
  // (the fixture's: reconfiguration 3, system commands 5).
  for (const char* lpar : {"1", "2"}) {
    bool known = cluster::Harness::wait_until(
        [&] {
          auto p = partition(lpar);
          return p && (*p)[kDLParCaps].value.val_uint32 == 3;
        },
        60s, 500ms);
    ASSERT_TRUE(known) << "partition " << lpar << " did not report its capabilities\n" << logs(1) << logs(2);
    auto p = partition(lpar);
    ASSERT_TRUE(p);
    EXPECT_EQ((*p)[kActive].value.val_int32, 1);
    EXPECT_EQ((*p)[kSysCmdCaps1].value.val_uint32, 5u);
  }

  // DLParCommand runs on lparA's daemon and answers what it printed.
  Input dl;
  dl.str("9117").str("SN1").str("1").str("chhwres -r mem").u32(0).str("");
  ActionAnswer a = action("DLParCommand", dl);
  ASSERT_EQ(a.records.size(), 1u) << a.error_text << logs(1);
  EXPECT_EQ(a.records[0][0].value.val_int32, 0) << a.texts[0][2];
  std::string all;
  for (const std::string& t : a.texts[0]) all += t + "|";
  EXPECT_NE(all.find("ran [chhwres -r mem]"), std::string::npos) << all;
  EXPECT_NE(read(world_log(2)).find("[chhwres -r mem]"), std::string::npos) << read(world_log(2));
  EXPECT_EQ(read(world_log(3)).find("chhwres"), std::string::npos) << read(world_log(3));

  // RemoteCommand's shutdown reaches lparB as the one command text it takes.
  Input rc;
  rc.str("9117").str("SN1").str("2").i32(1).str("-h now");
  a = action("RemoteCommand", rc);
  ASSERT_EQ(a.records.size(), 1u) << a.error_text << logs(1);
  EXPECT_EQ(a.records[0][0].value.val_int32, 0) << a.texts[0][2];
  std::string b = read(world_log(3));
  EXPECT_NE(b.find("[shutdown -h now]"), std::string::npos) << b;
  EXPECT_EQ(b.find("<array>"), std::string::npos) << "no words apart: " << b;
  EXPECT_EQ(read(world_log(2)).find("shutdown"), std::string::npos) << read(world_log(2));
}

}  // namespace
