// Nodes' requests to the management server as the monitoring daemon hands
// them to nodefleetd: the node authentication class's ACL stanza open to
// every client once the daemon has reread its file (an ordinary user may
// ask which protocols are spoken, but may not report for a node); a node
// asking to be managed refused and logged while AddUnrecognizedNodes is 0
// and taken, with its key in the server's trusted host list, once it is 1;
// the node's removal leaving its key; setACL naming a frame without a
// key refused without touching the ACL file. On the console, a partition the
// console no longer lists takes its node with it, told as ResourceUndefined
// twice (its data gone, the framework told).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include <ctime>

#include "dvx_common/sd_signing.h"
#include "hostauth/hostauth.h"
#include "hostauth/thl/thl_store.h"
#include "hostauth/token/host_token.h"
#include "tests/nodefleetd/nodeauth/sd_builder.h"
#include "tests/proberd/support/manager_node.h"

namespace {

using namespace rmtesting;
using namespace std::chrono_literals;
using nodeauthtest::Bytes;
using nodeauthtest::Req;

class NodeRequestsThroughTavd : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/nf_e2e_auth_XXXXXX";
    dir_ = ::mkdtemp(t);
    thl_ = dir_ + "/kz_has.thl";
    std::ofstream(thl_).close();
    ::chmod(thl_.c_str(), 0444);
    ::setenv("DIZUR_TESTING_THL_FILE", thl_.c_str(), 1);
    ::setenv("DIZUR_TESTING_PVTK_FILE", (dir_ + "/kz_has.qkf").c_str(), 1);
    ::setenv("DIZUR_TESTING_PUBK_FILE", (dir_ + "/kz_has.pkf").c_str(), 1);
    sec_buffer_t pvt = nullptr, pub = nullptr;
    ASSERT_EQ(sec_generate_rsa_localhost_token(8194, &pvt, &pub), 0);
    ASSERT_EQ(sec__replace_keyfile((dir_ + "/kz_has.qkf").c_str(), 1, pvt), 0);
    ASSERT_EQ(sec__replace_keyfile((dir_ + "/kz_has.pkf").c_str(), 2, pub), 0);
    sec_release_host_token(&pvt);
    sec_release_host_token(&pub);
    Bytes id(64, 0x5a);
    sec_buffer_t tok = nullptr;
    ASSERT_EQ(sec__create_hostid_token(id.data(), static_cast<int>(id.size()), 2, &tok), 0);
    nodeKey_.assign(static_cast<unsigned char*>(tok->value), static_cast<unsigned char*>(tok->value) + tok->length);
    sec_release_host_token(&tok);
    std::vector<std::string> env{"KZ_CLOG_DIR=" + dir_, "DIZUR_TESTING_THL_FILE=" + thl_,
                                 "DIZUR_TESTING_PVTK_FILE=" + dir_ + "/kz_has.qkf",
                                 "DIZUR_TESTING_PUBK_FILE=" + dir_ + "/kz_has.pkf"};
    if (console()) {
      // The hardware console: its listing program (there and readable: the
      // manager never runs it, so it need not be executable), a key setter
      // that records the key it is given, a partition status command that
      // lists one frame, and a package manager that says the console's
      // package is there.
      std::string mzk = dir_ + "/mzk";
      std::filesystem::create_directories(mzk);
      std::ofstream(mzk + "/lsmzk") << "#!/bin/sh\nexit 0\n";
      ::chmod((mzk + "/lsmzk").c_str(), 0644);
      // The files the console's commands leave in /tmp go to the test's own directory.
      const std::string tmp = dir_ + "/tmp";
      std::filesystem::create_directories(tmp);
      script(mzk + "/setcspkey",
             "#!/bin/sh\nprintf '%s\\n' \"$2\" >> " + dir_ + "/keys\necho 0 > " + tmp + "/setkeyresult.txt\n");
      // The partitions it lists are the test's file "ptnlist" (none when absent).
      script(dir_ + "/ptnstatus", "#!/bin/sh\necho FRAME-E > " + tmp + "/ceclist.txt\n"
                                  "[ -f " + dir_ + "/ptnlist ] && cp " + dir_ + "/ptnlist " + tmp + "/ptnlist.txt\n"
                                  "exit 0\n");
      env.push_back("KZ_NODEFLEET_TMPDIR=" + tmp);
      env.push_back("KZ_NODEFLEET_MZKBIN=" + mzk);
      env.push_back("KZ_NODEFLEET_PTNCMD=" + dir_ + "/ptnstatus");
      env.push_back("KZ_NODEFLEET_RPM=/bin/true");
    }
    node_ = std::make_unique<ManagerNode>(std::vector<std::string>{test_rmdefs("nodefleetd/main")}, "ZEQ.NodeFleet",
                                          env);
    // The ACL file's writers lock it under the daemon's lock directory.
    node_->before_start = [](tavdtest::TavdNode& n) { std::filesystem::create_directories(n.var() + "/lck"); };
    node_->start();
  }
  void TearDown() override {
    node_.reset();
    for (const char* v : {"DIZUR_TESTING_THL_FILE", "DIZUR_TESTING_PVTK_FILE", "DIZUR_TESTING_PUBK_FILE"})
      ::unsetenv(v);
    std::filesystem::remove_all(dir_);
  }
  virtual bool console() const { return false; }
  static void script(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
    ::chmod(path.c_str(), 0755);
  }
  std::string clusterLog() const { return testctl::read_file(dir_ + "/dvx.server.log"); }
  std::string acls() const { return testctl::read_file(node_->node().var() + "/cfg/kztav.acls"); }
  mcclitest::Result run(const std::string& program, const std::vector<std::string>& args) {
    return admin(node_->node(), program, args);
  }
  static Bytes listed(const char* name) {
    sec_buffer_t t = nullptr;
    if (sec_get_host_token(name, &t) != 0 || !t) return {};
    Bytes b(static_cast<unsigned char*>(t->value), static_cast<unsigned char*>(t->value) + t->length);
    sec_release_host_token(&t);
    return b;
  }
  std::string dir_, thl_;
  Bytes nodeKey_;
  std::unique_ptr<ManagerNode> node_;
};

TEST_F(NodeRequestsThroughTavd, AnyClientMayAskButOnlyRootReportsForANode) {
  // The first command starts the manager, which opens the class's stanza.
  auto r = run("reslist-api", {"-o", "ZEQ.FleetCtrl::::::AddUnrecognizedNodes"});
  ASSERT_EQ(r.status, 0) << r.out << r.err << node_->logs();
  ASSERT_TRUE(node_->wait_until([&] { return acls().find("UNAUTHENT") != std::string::npos; }, 20s)) << acls();
  EXPECT_TRUE(node_->wait_until([&] {
    auto n = admin_as_nobody(node_->node(), "resaction-api",
                             {"-c", "ZEQ.NodeAuthenticate::::getSupportedProtocols::SupportedClientProtocols::1"});
    return n.status == 0 && n.out.find("::31") != std::string::npos;
  }, 20s)) << "the daemon, once refreshed, lets any user reach the class\n"
           << acls() << node_->logs();
  auto nobody = admin_as_nobody(node_->node(), "resaction-api", {"-c", "ZEQ.NodeAuthenticate::::StopStatusLogging::NodeHostname::n1"});
  EXPECT_NE(nobody.out.find("-1"), std::string::npos) << nobody.out << nobody.err;

  // A restart of the manager leaves one entry of each in the stanza.
  ASSERT_TRUE(node_->kill_manager());
  r = run("reslist-api", {"-o", "ZEQ.FleetCtrl::::::AddUnrecognizedNodes"});
  ASSERT_EQ(r.status, 0) << r.err << node_->logs();
  std::string f = acls();
  auto count = [&](const std::string& s) {
    std::size_t n = 0;
    for (std::size_t at = f.find(s); at != std::string::npos; at = f.find(s, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("UNAUTHENT"), 1u) << f;
  EXPECT_EQ(count("Everyone has access to the class"), 1u) << f;
}

TEST_F(NodeRequestsThroughTavd, ANodeAskingToBeManagedIsTakenAsTheSettingsSay) {
  Client c;
  ASSERT_TRUE(c.ok());
  Req req;
  req.u32(0).bin({}).str("localhost").u64(0x4711).str("").bin(nodeKey_);
  ActionAnswer a = class_action(c.s(), "ZEQ.NodeAuthenticate", "RequestNodeManagement", req.get());
  ASSERT_EQ(a.rc, 0) << node_->logs();
  EXPECT_NE(a.error_text.find("2655-043"), std::string::npos) << a.error_text;
  EXPECT_EQ(a.error_text.find("reschange-api"), std::string::npos) << "a node the server has not is made, not changed";
  EXPECT_NE(clusterLog().find("2655-043"), std::string::npos) << "the refusal is logged\n" << clusterLog();
  EXPECT_EQ(listed("localhost"), Bytes{});

  auto r = run("reschange-api", {"-o", "ZEQ.FleetCtrl::::::AddUnrecognizedNodes::1"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  a = class_action(c.s(), "ZEQ.NodeAuthenticate", "RequestNodeManagement", req.get());
  ASSERT_EQ(a.rc, 0);
  EXPECT_EQ(a.error, 0u) << a.error_text << node_->logs();
  ASSERT_EQ(a.records.size(), 1u);
  EXPECT_EQ(a.records[0].size(), 7u);
  EXPECT_EQ(listed("localhost"), nodeKey_) << "the node's key is in the server's trusted host list";
  r = run("reslist-api", {"-o", "ZEQ.ManagedNode::::::Hostname::Mode::UniversalId"});
  EXPECT_EQ(r.out, "localhost::Managed::18193\n") << r.err;

  // Asked again, the node the server has now is taken again, with its key.
  a = class_action(c.s(), "ZEQ.NodeAuthenticate", "RequestNodeManagement", req.get());
  ASSERT_EQ(a.rc, 0);
  EXPECT_EQ(a.error, 0u) << a.error_text;

  r = run("resremove-api", {"-o", "ZEQ.ManagedNode::localhost"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(listed("localhost"), nodeKey_) << "the removed node's key stays (the node's clearACL takes it back)";

  // setACL naming a frame this server has no key for (it is no console).
  Req acl;
  acl.bin(Bytes(20, 1)).str("1").str("FRAME").bin(nodeKey_).str("node9");
  std::string before = acls();
  a = class_action(c.s(), "ZEQ.NodeAuthenticate", "setACL", acl.get());
  EXPECT_NE(a.error_text.find("2655-201"), std::string::npos) << a.error_text;
  EXPECT_EQ(acls(), before);
}

class OnTheConsoleThroughTavd : public NodeRequestsThroughTavd {
 protected:
  bool console() const override { return true; }
  // The key the console's key setter was given for the frame.
  Bytes frameKey() {
    std::string text = testctl::read_file(dir_ + "/keys");
    std::size_t nl = text.find('\n');
    if (nl == std::string::npos) return {};
    text.resize(nl);
    unsigned char* b = DVX_COMMON::SecBufferConvert::convertASCIIToKey(text.c_str());
    Bytes k(b, b + text.size() / 2);
    delete[] b;
    return k;
  }
  // A fresh setACL or clearACL for the identities of this node ("LOCALHOST").
  std::unique_ptr<Req> acl(bool clear, const Bytes& key, unsigned char nonce) {
    auto r = std::make_unique<Req>();
    r->bin({}).str("1").str("FRAME-E");
    if (!clear) r->bin(nodeKey_);
    r->str("LOCALHOST").names({"LOCALHOST"}).names({}).u32(2).u64(static_cast<std::uint64_t>(std::time(nullptr)))
        .bin(Bytes(16, nonce));
    std::vector<kz_sd_element_t> run(r->elements().begin() + 1, r->elements().end());
    r->set_bin(0, nodeauthtest::sign_framed(key, clear ? "clearACL" : "setACL", run));
    return r;
  }
};

TEST_F(OnTheConsoleThroughTavd, TheFramesKeyOpensAndClosesTheManagedNodesToTheNode) {
  auto listAsNobody = [&] {
    return admin_as_nobody(node_->node(), "reslist-api", {"-o", "ZEQ.ManagedNode::::::Hostname"}).status;
  };
  auto r = run("resmake-api", {"ZEQ.ManagedNode::Hostname::n1"});
  ASSERT_EQ(r.status, 0) << r.out << r.err << node_->logs();
  ASSERT_TRUE(node_->wait_until([&] { return frameKey().size() == 32; }, 20s))
      << "the console's first poll lists the frame and its key is pushed\n" << node_->logs();
  Bytes key = frameKey();
  // The class's stanza exists already, with root's entry alone: the edits
  // below change only the node's own entries. (A stanza an edit makes gets
  // the two defaults as well, the read of every user on this node among
  // them, which the node's entries, here "LOCALHOST" too, would not take back.)
  std::ofstream(node_->node().var() + "/cfg/kztav.acls", std::ios::app) << "ZEQ.ManagedNode\n\troot@LOCALHOST * rw\n";
  EXPECT_NE(listAsNobody(), 0) << "no ACL entry gives this node's users the managed nodes yet";

  Client c;
  ASSERT_TRUE(c.ok());
  auto forged = acl(false, Bytes(32, 3), 1);
  ActionAnswer a = class_action(c.s(), "ZEQ.NodeAuthenticate", "setACL", forged->get());
  EXPECT_NE(a.error_text.find("2655-201"), std::string::npos) << a.error_text;

  auto set = acl(false, key, 2);
  a = class_action(c.s(), "ZEQ.NodeAuthenticate", "setACL", set->get());
  ASSERT_EQ(a.rc, 0);
  EXPECT_EQ(a.error, 0u) << a.error_text << node_->logs();
  EXPECT_TRUE(node_->wait_until([&] { return listAsNobody() == 0; }, 20s))
      << "after the refresh the daemon lets the node's users read the managed nodes\n"
      << acls() << admin_as_nobody(node_->node(), "reslist-api", {"-o", "ZEQ.ManagedNode::::::Hostname"}).err;
  a = class_action(c.s(), "ZEQ.NodeAuthenticate", "setACL", set->get());
  EXPECT_NE(a.error_text.find("2655-210"), std::string::npos) << "a replay\n" << a.error_text;

  auto clear = acl(true, key, 3);
  a = class_action(c.s(), "ZEQ.NodeAuthenticate", "clearACL", clear->get());
  EXPECT_EQ(a.error, 0u) << a.error_text;
  EXPECT_TRUE(node_->wait_until([&] { return listAsNobody() != 0; }, 20s)) << "and clearACL takes it back\n" << acls();
}

struct ClassEvent {
  std::string name;
};
ClassEvent take_class_event(const mc_event_2_t& e) {
  ClassEvent o;
  if (e.mc_attr_count && e.mc_attrs[0].mc_at_name) o.name = e.mc_attrs[0].mc_at_name;
  return o;
}
using ClassEvents = tavdtest::EventLog<ClassEvent, take_class_event, 20>;

// The console's first poll of the partitions comes two minutes after the class started.
TEST_F(OnTheConsoleThroughTavd, APartitionTheConsoleNoLongerListsTakesItsNodeWithItOnce) {
  std::ofstream(dir_ + "/ptnlist") << "1*M1*S1\n9*M9*S9\n";
  auto r = run("resmake-api", {"ZEQ.ManagedNode::Hostname::lp1::HWModel::M1::HWSerialNum::S1::LParID::1"});
  ASSERT_EQ(r.status, 0) << r.out << r.err << node_->logs();
  Client watcher;
  ASSERT_TRUE(watcher.ok());
  watcher.dispatch();
  ClassEvents ev;
  mc_reg_rsp_t* reg = nullptr;
  ASSERT_EQ(mc_reg_class_event_bp(watcher.s(), &reg, 0, "ZEQ.ManagedNode", nullptr, 0, "ResourceUndefined", nullptr,
                                  ClassEvents::cb, &ev),
            0);
  EXPECT_EQ(reg->mc_error.mc_errnum, 0u) << (reg->mc_error.mc_error_msg ? reg->mc_error.mc_error_msg : "");
  mc_free_response(reg);
  // The console lists the other machine's partition only.
  std::ofstream(dir_ + "/ptnlist") << "9*M9*S9\n";
  ASSERT_TRUE(node_->wait_until([&] {
    return run("reslist-api", {"-o", "ZEQ.ManagedNode::::::Hostname"}).out.empty();
  }, 200s)) << "the node of the partition that went is still there\n" << node_->logs();
  ASSERT_TRUE(ev.wait_for(2, 10s)) << node_->logs();
  std::this_thread::sleep_for(2s);
  EXPECT_EQ(ev.size(), 2u) << "a node with a host name removed by the manager reports ResourceUndefined twice: "
                              "when its data is gone and when the framework is told";
}

}  // namespace
