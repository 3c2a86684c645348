// Guards the node authentication class without a monitoring daemon, on a
// private tree whose trusted host list, key files, ACL file and console
// programs are the test's own: frame keys made for the console's frames and
// pushed through a fake key-setting program (which records what it got), so
// that the test signs requests with a frame's key as a partition would;
// setACL and clearACL in both forms (what reaches the ACL file and the
// trusted host list, what a changed, replayed or unsigned request gets);
// RequestNodeManagement refused and taken as AddUnrecognizedNodes says, an
// unsigned one only from root on the node it names (or on the server), and
// a key never replaced under a name that holds another; the installation
// messages only from root on the node or the server, and without an
// apostrophe or an exclamation mark. The console is told by
// its listing program; the trace of its frame lists names the frames.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>

#include "dvx_common/sd_signing.h"
#include "hostauth/hostauth.h"
#include "hostauth/thl/thl_store.h"
#include "hostauth/token/host_token.h"
#include "nodefleetd/common/fleet_messages.h"
#include "nodefleetd/fleetctrl/fleetctrl_defs.h"
#include "nodefleetd/fleetctrl/fleetctrl_rccp.h"
#include "nodefleetd/managednode/managednode_defs.h"
#include "nodefleetd/managednode/managednode_rccp.h"
#include "nodefleetd/managednode/managednode_rcp.h"
#include "nodefleetd/mnif/mnif_defs.h"
#include "nodefleetd/mnif/mnif_rccp.h"
#include "nodefleetd/nodeauth/nodeauth_defs.h"
#include "nodefleetd/nodeauth/nodeauth_rccp.h"
#include "platform/aclfile/acl_paths.h"
#include "platform/norq_rmf2v/rm_locks.h"
#include "tests/nodefleetd/nodeauth/sd_builder.h"
#include "tests/nodefleetd/support/fleet_fixture.h"
#include "tests/nodefleetd/support/trace_capture.h"
#include "tests/proberd/support/rm_responses.h"

namespace {

using namespace nodefleet;
using nodeauthtest::Bytes;
using nodeauthtest::Req;
namespace fs = std::filesystem;

// Cluster-log records as message numbers and their first insert.
class RecordedLog : public ClusterLog {
 public:
  void recordV(int msg, const char*, va_list ap) override {
    std::lock_guard<std::mutex> l(mu);
    records.push_back(msg);
    (void)ap;
  }
  void recordTexts(int msg, const char*, const char* const*, unsigned) override {
    std::lock_guard<std::mutex> l(mu);
    records.push_back(msg);
  }
  int count(int msg) {
    std::lock_guard<std::mutex> l(mu);
    return static_cast<int>(std::count(records.begin(), records.end(), msg));
  }
  std::mutex mu;
  std::vector<int> records;
};

// What an action answered.
struct Result {
  std::vector<std::vector<kz_sd_element_t>> outputs;
  std::vector<std::vector<Bytes>> binaries;
  std::vector<rmtesting::Err> errors;
  bool completed = false;
  int msg() const { return errors.empty() ? 0 : errors[0].msg; }
};

// An action's response, for a request of a given identity.
struct Answer : norq_rmf2v::RMActionResponse, Result {
  explicit Answer(const norq_rmf2v::RMRequestContext& c = rmtesting::ctx()) : RMActionResponse(c) {}
  void ActionResponse(int, const kz_structured_data_t* sd) override {
    std::vector<kz_sd_element_t> e;
    std::vector<Bytes> b;
    for (std::uint32_t i = 0; sd && i < sd->count; ++i) {
      kz_sd_element_t x = sd->elements[i];
      Bytes bytes;
      if (x.type == KZ_BINARY_PTR && x.value.ptr_binary)
        bytes.assign(x.value.ptr_binary->data, x.value.ptr_binary->data + x.value.ptr_binary->length);
      b.push_back(bytes);
      if (x.type >= KZ_CHAR_PTR && x.type != KZ_CHAR_PTR_ARRAY) x.value = kz_value_t{};
      if (x.type == KZ_CHAR_PTR_ARRAY) x.value.val_uint64 = x.value.ptr_array ? x.value.ptr_array->count : 0;
      e.push_back(x);
    }
    outputs.push_back(e);
    binaries.push_back(b);
  }
  void ActionErrorResponse(int, const cu_error_t* e) override { errors.push_back(rmtesting::err_of(e)); }
  void ResponseComplete() override { completed = true; }
};

std::string slurp(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class NodeAuth : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tree_.root();
    ::setenv("DIZUR_TESTING_PVTK_FILE", (root_ + "/cfg/kz_has.qkf").c_str(), 1);
    ::setenv("DIZUR_TESTING_PUBK_FILE", (root_ + "/cfg/kz_has.pkf").c_str(), 1);
    ::setenv("DIZUR_TESTING_THL_FILE", (root_ + "/cfg/kz_has.thl").c_str(), 1);
    std::ofstream(root_ + "/cfg/kz_has.thl").close();
    ::chmod((root_ + "/cfg/kz_has.thl").c_str(), 0444);
    std::ofstream(root_ + "/cfg/kztav.acls") << "OTHER\n\troot@0x1 * rw\n";
    fs::create_directories(root_ + "/var/lck");
    sec_buffer_t pvt = nullptr, pub = nullptr;
    ASSERT_EQ(sec_generate_rsa_localhost_token(8194, &pvt, &pub), 0);
    ASSERT_EQ(sec__replace_keyfile((root_ + "/cfg/kz_has.qkf").c_str(), 1, pvt), 0);
    ASSERT_EQ(sec__replace_keyfile((root_ + "/cfg/kz_has.pkf").c_str(), 2, pub), 0);
    serverKey_.assign(static_cast<unsigned char*>(pub->value), static_cast<unsigned char*>(pub->value) + pub->length);
    sec_release_host_token(&pvt);
    sec_release_host_token(&pub);
    nodeKey_ = token(1);
    // The console: its listing program, and a key setter that records its
    // arguments and the key text it was given, and leaves in the result file
    // the code the test puts in "code".
    mzk_ = root_ + "/mzk";
    tmp_ = root_ + "/tmp";
    fs::create_directories(mzk_);
    fs::create_directories(tmp_);
    write_script(mzk_ + "/lsmzk", "#!/bin/sh\nexit 0\n");
    write_script(mzk_ + "/setcspkey", "#!/bin/sh\nd=" + mzk_ +
                                          "\nprintf '%s\\n' \"$*\" >> $d/args\n"
                                          "printf '%s\\n' \"$2\" >> $d/keys\n"
                                          "code=$(cat $d/code 2>/dev/null || echo 0)\n"
                                          "printf '%s\\n' \"$code\" > " + tmp_ + "/setkeyresult.txt\n");
    ::setenv("KZ_NODEFLEET_MZKBIN", mzk_.c_str(), 1);
    ::setenv("KZ_NODEFLEET_TMPDIR", tmp_.c_str(), 1);
    set_cluster_log(&log_);
    makeClasses();
  }
  // The manager's classes, as its start makes them (again after a reset of rmcp_).
  void makeClasses() {
    rmcp_ = std::make_unique<fleettest::TestRmcp>(tree_.registry());
    fc_ = new FleetCtrlRccp(kFleetCtrlClass, RM_OBJECT_BASIC, rmcp_.get());
    na_ = new NodeAuthenticateRccp(kNodeAuthClass, RM_OBJECT_BASIC, rmcp_.get());
    new MNNetworkInterfaceRccp(kMNIfClass, RM_OBJECT_BASIC, rmcp_.get());
    mn_ = new ManagedNodeRccp(kManagedNodeClass, RM_OBJECT_BASIC, rmcp_.get());
  }
  void TearDown() override {
    rmcp_.reset();
    set_cluster_log(nullptr);
    for (const char* v : {"DIZUR_TESTING_PVTK_FILE", "DIZUR_TESTING_PUBK_FILE", "DIZUR_TESTING_THL_FILE",
                          "KZ_NODEFLEET_MZKBIN", "KZ_NODEFLEET_TMPDIR"})
      ::unsetenv(v);
  }
  static void write_script(const std::string& path, const std::string& text) {
    std::ofstream(path) << text;
    ::chmod(path.c_str(), 0755);
  }
  // A host token of the library's form for a made-up key.
  static Bytes token(unsigned char fill) {
    Bytes id(64, fill);
    sec_buffer_t t = nullptr;
    EXPECT_EQ(sec__create_hostid_token(id.data(), static_cast<int>(id.size()), 2, &t), 0);
    Bytes b(static_cast<unsigned char*>(t->value), static_cast<unsigned char*>(t->value) + t->length);
    sec_release_host_token(&t);
    return b;
  }
  // The key the trusted host list holds for a name (empty: none).
  static Bytes listed(const char* name) {
    sec_buffer_t t = nullptr;
    if (sec_get_host_token(name, &t) != 0 || !t) return {};
    Bytes b(static_cast<unsigned char*>(t->value), static_cast<unsigned char*>(t->value) + t->length);
    sec_release_host_token(&t);
    return b;
  }
  // The frames of a console poll, and the key the setter was given last.
  Bytes frames(std::initializer_list<const char*> names) {
    strent* list = nullptr;
    strent** tail = &list;
    for (const char* n : names) {
      *tail = createstrent(const_cast<char*>(n));
      tail = &(*tail)->next;
    }
    na_->processCECList(list);
    freestrlst(list);
    return last_key();
  }
  Bytes last_key() {
    std::string keys = slurp(mzk_ + "/keys");
    std::size_t end = keys.rfind('\n');
    if (end == std::string::npos) return {};
    std::size_t start = keys.rfind('\n', end - 1);
    std::string hex = keys.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1));
    unsigned char* b = DVX_COMMON::SecBufferConvert::convertASCIIToKey(hex.c_str());
    Bytes out(b, b + hex.size() / 2);
    delete[] b;
    return out;
  }
  Result act(int id, Req& r, const norq_rmf2v::RMRequestContext& c = rmtesting::ctx()) {
    Answer a(c);
    na_->invokeClassAction(&a, id, r.get());
    EXPECT_TRUE(a.completed);
    return a;
  }
  // A fresh setACL of node `host` with the lists given, signed with `key`.
  void fresh_set_acl(Req& r, const Bytes& key, const std::string& frame, const std::string& host,
                     const std::vector<std::string>& hosts, std::int64_t when, unsigned char nonce) {
    r.bin({}).str("7").str(frame).bin(nodeKey_).str(host).names(hosts).names({}).u32(2).u64(
        static_cast<std::uint64_t>(when)).bin(Bytes(16, nonce));
    std::vector<kz_sd_element_t> run(r.elements().begin() + 1, r.elements().end());
    r.set_bin(0, nodeauthtest::sign_framed(key, "setACL", run));
  }
  std::string acls() { return slurp(root_ + "/cfg/kztav.acls"); }

  fleettest::PrivateTree tree_;
  std::string root_, mzk_, tmp_;
  RecordedLog log_;
  Bytes serverKey_, nodeKey_;
  std::unique_ptr<fleettest::TestRmcp> rmcp_;
  FleetCtrlRccp* fc_ = nullptr;
  NodeAuthenticateRccp* na_ = nullptr;
  ManagedNodeRccp* mn_ = nullptr;
};

TEST_F(NodeAuth, FrameKeysArePushedAsHexTextAndRetriedUntilTaken) {
  ASSERT_TRUE(na_->onConsole());
  Bytes key = frames({"FRAME-B", "FRAME-A", "FRAME-A"});
  EXPECT_EQ(na_->frames(), (std::vector<std::string>{"FRAME-A", "FRAME-B"})) << "one key per frame";
  std::string args = slurp(mzk_ + "/args");
  EXPECT_EQ(args.find("FRAME-A"), 0u) << "pushed in ascending order\n" << args;
  char* hex = DVX_COMMON::SecBufferConvert::convertKeyToASCII(key.data(), static_cast<int>(key.size()));
  EXPECT_NE(args.find("FRAME-B " + std::string(hex) + " 32\n"), std::string::npos)
      << "the frame, the key as lower-case hex text and its length\n"
      << args;
  delete[] hex;
  EXPECT_EQ(key.size(), 32u);
  EXPECT_FALSE(na_->retryScheduled());

  std::ofstream(mzk_ + "/code") << "3\n";
  frames({"FRAME-A", "FRAME-B", "FRAME-C"});
  EXPECT_EQ(na_->keyStatus("FRAME-C"), 0);
  EXPECT_TRUE(na_->retryScheduled()) << "a failed push is retried";
  fs::remove(mzk_ + "/code");
  NodeAuthenticateRccp::tryToSetKeyOnCECFunc(na_);
  EXPECT_EQ(na_->keyStatus("FRAME-C"), 1);
  EXPECT_FALSE(na_->retryScheduled()) << "every frame has its key: no more retries";

  // A forged result file planted as a link is not followed: no result, a failed push.
  fs::remove(mzk_ + "/setcspkey");
  write_script(mzk_ + "/setcspkey",
               "#!/bin/sh\nrm -f " + tmp_ + "/setkeyresult.txt\nln -s /etc/hostname " + tmp_ + "/setkeyresult.txt\nexit 0\n");
  frames({"FRAME-A"});
  EXPECT_EQ(na_->keyStatus("FRAME-A"), 0);
  EXPECT_EQ(na_->frames(), (std::vector<std::string>{"FRAME-A"})) << "frames no longer listed lose their keys";
}

// The trace of a frame list names the frames that came and went and the
// frames first seen, never a key.
TEST_F(NodeAuth, TheTraceNamesTheFramesAListAddsAndRemoves) {
  fleettest::TraceCapture trace;
  Bytes key = frames({"FRAME-A"});
  frames({"FRAME-A"});
  frames({"FRAME-B"});
  EXPECT_TRUE(trace.inOrder({"Entering processCECList", "processCECList: There are NO CECs to be removed",
                             "processCECList: There are CECs to be added",
                             "processCECList: About to call addNewCECs with list", "FRAME-A", "New CEC is [FRAME-A]",
                             "This is a never before seen CEC - adding to list", "processCECList: removedList is null",
                             "Leaving processCECList",
                             // the same list again
                             "processCECList: There are NO CECs to be removed",
                             "processCECList: There are NO CECs to be added", "processCECList: newList is null",
                             "processCECList: removedList is null",
                             // another frame in place of the first
                             "processCECList: There are CECs to be removed", "processCECList: There are CECs to be added",
                             "New CEC is [FRAME-B]", "processCECList: About to call removeCECs with list",
                             "Deleted CEC is [FRAME-A]", "Leaving removeCECs"}))
      << trace.text();
  std::string hex = DVX_COMMON::SecBufferConvert::convertKeyToASCII(key.data(), static_cast<int>(key.size()));
  EXPECT_EQ(trace.text().find(hex), std::string::npos) << "no key in the trace";
}

// The console is told by its listing program being there and readable: the
// program is never run here, so it need not be executable.
TEST_F(NodeAuth, TheConsoleIsToldByItsListingProgramBeingThere) {
  EXPECT_TRUE(na_->onConsole());
  rmcp_.reset();
  ::chmod((mzk_ + "/lsmzk").c_str(), 0644);
  makeClasses();
  EXPECT_TRUE(na_->onConsole()) << "a listing program that is not executable is still there";
  rmcp_.reset();
  fs::remove(mzk_ + "/lsmzk");
  makeClasses();
  EXPECT_FALSE(na_->onConsole());
}

TEST_F(NodeAuth, SetAclGivesTheNodeItsEntriesAndKeyOnlyWhenTheFrameVouches) {
  Bytes key = frames({"FRAME-1"});
  ASSERT_EQ(key.size(), 32u);
  std::int64_t now = std::time(nullptr);
  {
    Req r;
    fresh_set_acl(r, key, "FRAME-1", "node1", {"node1", "node1-alt"}, now, 1);
    Result a = act(kActSetACL, r);
    ASSERT_EQ(a.errors.size(), 0u) << a.errors[0].text;
    ASSERT_EQ(a.outputs.size(), 1u);
    ASSERT_EQ(a.outputs[0].size(), 4u);
    EXPECT_EQ(a.binaries[0][0], serverKey_);
    // The answer is signed over the server's key and the request's nonce.
    Req check;
    check.bin(serverKey_).bin(Bytes(16, 1));
    EXPECT_EQ(a.binaries[0][1], nodeauthtest::sign_framed(key, "setACL answer", check.elements()));
    std::string f = acls();
    EXPECT_NE(f.find("root@node1-alt"), std::string::npos) << f;
    EXPECT_NE(f.find("everyone else on node1 has read-only access"), std::string::npos) << f;
    EXPECT_EQ(listed("node1"), nodeKey_);
    EXPECT_EQ(listed("node1-alt"), nodeKey_);

    Result again = act(kActSetACL, r);
    EXPECT_EQ(again.msg(), kMsgNotFresh) << "the same request a second time is a replay";
  }
  struct Case {
    const char* what;
    std::function<void(Req&)> build;
    int msg;
  } refused[] = {
      {"another frame's key", [&](Req& r) { fresh_set_acl(r, Bytes(32, 5), "FRAME-1", "evil", {"evil"}, now, 2); }, 76},
      {"a frame without a key", [&](Req& r) { fresh_set_acl(r, key, "FRAME-9", "evil", {"evil"}, now, 3); }, 76},
      {"stale", [&](Req& r) { fresh_set_acl(r, key, "FRAME-1", "evil", {"evil"}, now - 3600, 4); }, kMsgNotFresh},
      {"a name added after signing",
       [&](Req& r) {
         Req signedOne;
         fresh_set_acl(signedOne, key, "FRAME-1", "evil", {"evil"}, now, 5);
         fresh_set_acl(r, key, "FRAME-1", "evil", {"evil", "victim"}, now, 5);
         kz_binary_t* sig = signedOne.elements()[0].value.ptr_binary;
         r.set_bin(0, Bytes(sig->data, sig->data + sig->length));
       },
       76},
      {"four elements", [&](Req& r) { r.bin({}).str("7").str("FRAME-1").bin(nodeKey_); }, 75},
  };
  for (auto& c : refused) {
    Req r;
    c.build(r);
    Result a = act(kActSetACL, r);
    EXPECT_EQ(a.msg(), c.msg) << c.what;
    EXPECT_TRUE(a.outputs.empty()) << c.what;
  }
  EXPECT_EQ(acls().find("evil"), std::string::npos) << "no refused request touched the file\n" << acls();
  EXPECT_EQ(listed("victim"), Bytes{});

  // The old form: signed over its four base fields; its lists are not
  // signed, so they are ignored (and logged), and only NodeHostname counts.
  Req old;
  old.bin({}).str("7").str("FRAME-1").bin(nodeKey_).str("node2").names({"root-everywhere"});
  old.set_bin(0, nodeauthtest::sign_old(key, old.elements(), 1, 5));
  Result a = act(kActSetACL, old);
  ASSERT_EQ(a.errors.size(), 0u) << a.errors[0].text;
  EXPECT_EQ(a.outputs[0].size(), 4u) << "an old extended request still gets the long answer";
  Req oldCheck;
  oldCheck.bin(serverKey_);
  EXPECT_EQ(a.binaries[0][1], nodeauthtest::sign_old(key, oldCheck.elements(), 0, 1))
      << "an old request's answer is signed in the old form";
  EXPECT_NE(acls().find("root@node2"), std::string::npos);
  EXPECT_EQ(acls().find("root-everywhere"), std::string::npos);
  EXPECT_EQ(listed("root-everywhere"), Bytes{});
  EXPECT_EQ(log_.count(kMsgUnsignedParts), 1);

  // node1 reinstalled, with a new key: the frame's signature vouches for it,
  // and it replaces the key the list held.
  Req other;
  other.bin({}).str("7").str("FRAME-1").bin(token(9)).str("node1");
  other.set_bin(0, nodeauthtest::sign_old(key, other.elements(), 1, 5));
  Result b = act(kActSetACL, other);
  EXPECT_TRUE(b.errors.empty()) << b.errors[0].text;
  EXPECT_EQ(listed("node1"), token(9)) << "a signed request replaces the key of a reinstalled node";

  // clearACL in the fresh form takes node1's names away again.
  Req clear;
  clear.bin({}).str("7").str("FRAME-1").str("node1").names({"node1", "node1-alt"}).names({}).u32(2).u64(
      static_cast<std::uint64_t>(now)).bin(Bytes(16, 7));
  std::vector<kz_sd_element_t> run(clear.elements().begin() + 1, clear.elements().end());
  clear.set_bin(0, nodeauthtest::sign_framed(key, "clearACL", run));
  Result c = act(kActClearACL, clear);
  EXPECT_TRUE(c.errors.empty());
  EXPECT_EQ(acls().find("root@node1"), std::string::npos) << acls();
  EXPECT_EQ(listed("node1-alt"), Bytes{});
  EXPECT_NE(acls().find("root@node2"), std::string::npos) << "other nodes keep theirs";
}

// A remote client as the monitoring daemon authenticated it.
norq_rmf2v::RMRequestContext ctx_of_remote(const std::string& network) {
  norq_rmf2v::RMRequestContext c;
  c.has_identity = true;
  c.identity.network = network;
  return c;
}

TEST_F(NodeAuth, AManagementRequestIsTakenAsTheServersSettingsAndItsSignatureSay) {
  Req r;
  r.u32(0).bin({}).str("localhost").u64(0x4711).str("").bin(nodeKey_);
  const norq_rmf2v::RMRequestContext node = ctx_of_remote("root@localhost");
  Result refused = act(kActRequestNodeManagement, r, node);
  EXPECT_EQ(refused.msg(), 43) << "AddUnrecognizedNodes is 0";
  EXPECT_EQ(listed("localhost"), Bytes{}) << "the trusted host list is not touched";
  EXPECT_FALSE(mn_->getRcpByHostname("localhost"));

  fc_->setAddUnrecognizedNodes(1);
  // Nothing but the session vouches for an unsigned request: it names the node asking.
  for (const norq_rmf2v::RMRequestContext& other :
       {ctx_of_remote("root@elsewhere"), ctx_of_remote("guest@localhost"), rmtesting::ctx(), rmtesting::ctx_of_uid(1000)}) {
    EXPECT_EQ(act(kActRequestNodeManagement, r, other).msg(), kMsgNotTheNode) << other.identity.network;
    EXPECT_EQ(listed("localhost"), Bytes{}) << other.identity.network;
  }
  Result taken = act(kActRequestNodeManagement, r, node);
  ASSERT_TRUE(taken.errors.empty()) << taken.errors[0].text;
  ASSERT_EQ(taken.outputs[0].size(), 7u);
  EXPECT_TRUE(taken.binaries[0][0].empty()) << "an unsigned request gets an unsigned answer";
  EXPECT_EQ(taken.outputs[0][1].value.val_uint64, rmcp_->getNodeId());
  EXPECT_EQ(taken.binaries[0][2], serverKey_);
  EXPECT_EQ(listed("localhost"), nodeKey_);
  {
    auto n = mn_->getRcpByHostname("localhost");
    ASSERT_TRUE(n);
    EXPECT_EQ(n->getHostUniversalId(), 0x4711u);
    EXPECT_EQ(n->getMode(), "Managed");
  }
  // The node, known now, asking again with its key: taken again (a known
  // node may be managed while AddUnrecognizedNodes is 1).
  Result repeat = act(kActRequestNodeManagement, r, node);
  EXPECT_TRUE(repeat.errors.empty()) << repeat.errors[0].text;
  // With another key: an unsigned request never replaces the key the list
  // holds for the name (2655-209).
  Req again;
  again.u32(0).bin({}).str("localhost").u64(0x4711).str("").bin(token(8));
  Result known = act(kActRequestNodeManagement, again, node);
  EXPECT_EQ(known.msg(), kMsgKeyDiffers);
  ASSERT_FALSE(known.errors.empty());
  EXPECT_EQ(known.errors[0].text.rfind("2655-209", 0), 0u) << known.errors[0].text;
  EXPECT_EQ(listed("localhost"), nodeKey_);
  // The node's removal leaves the trust the node was given (clearACL is the
  // node's way to take it back).
  {
    kz_resource_handle_t h{};
    {
      auto n = mn_->getRcpByHostname("localhost");
      ASSERT_TRUE(n);
      h = *n->getResourceHandle();
    }
    norq_rmf2v::lockRccp lock(mn_);
    mn_->removeResource(h, 0);
  }
  EXPECT_FALSE(mn_->getRcpByHostname("localhost"));
  EXPECT_EQ(listed("localhost"), nodeKey_) << "the removed node's key stays";

  // A fresh signed request for a new node, with further names.
  Bytes key = frames({"FRAME-2"});
  Req s;
  s.u32(1025).bin({}).str("127.0.0.1").u64(0x4712).str("FRAME-2").bin(token(4));
  s.i32(kPairTimestamp).u64(static_cast<std::uint64_t>(std::time(nullptr))).i32(kPairNonce).bin(Bytes(12, 3));
  s.i32(1001).names({"node7-a"});
  std::vector<kz_sd_element_t> run{s.elements()[0]};
  run.insert(run.end(), s.elements().begin() + 2, s.elements().end());
  s.set_bin(1, nodeauthtest::sign_framed(key, "RequestNodeManagement", run));
  fc_->setAddUnrecognizedNodes(0);
  Result signedAnswer = act(kActRequestNodeManagement, s);
  ASSERT_TRUE(signedAnswer.errors.empty()) << signedAnswer.errors[0].text;
  ASSERT_EQ(signedAnswer.outputs[0].size(), 11u);
  EXPECT_EQ(signedAnswer.binaries[0][0].size(), 20u) << "a signed request gets a signed answer";
  EXPECT_EQ(listed("node7-a"), token(4)) << "the signed further names get the key";
  EXPECT_EQ(listed("127.0.0.1"), token(4));
  EXPECT_EQ(act(kActRequestNodeManagement, s).msg(), kMsgNotFresh) << "a replay";
  // The node reinstalled: a new key, signed with its frame's key, replaces the old one.
  Req again2;
  again2.u32(1025).bin({}).str("127.0.0.1").u64(0x4712).str("FRAME-2").bin(token(5));
  again2.i32(kPairTimestamp).u64(static_cast<std::uint64_t>(std::time(nullptr))).i32(kPairNonce).bin(Bytes(12, 4));
  again2.i32(1001).names({"node7-a"});
  std::vector<kz_sd_element_t> run2{again2.elements()[0]};
  run2.insert(run2.end(), again2.elements().begin() + 2, again2.elements().end());
  again2.set_bin(1, nodeauthtest::sign_framed(key, "RequestNodeManagement", run2));
  Result reinstalled = act(kActRequestNodeManagement, again2);
  ASSERT_TRUE(reinstalled.errors.empty()) << reinstalled.errors[0].text;
  EXPECT_EQ(listed("node7-a"), token(5)) << "a reinstalled node can be managed again";
  EXPECT_EQ(listed("127.0.0.1"), token(5));
  // An unsigned request never replaces a key: it has only its session to show.
  fc_->setAddUnrecognizedNodes(1);
  Req unsignedNew;
  unsignedNew.u32(0).bin({}).str("127.0.0.1").u64(0x4712).str("").bin(token(6));
  const norq_rmf2v::RMRequestContext fromIt = ctx_of_remote("root@127.0.0.1");
  EXPECT_FALSE(act(kActRequestNodeManagement, unsignedNew, fromIt).errors.empty());
  EXPECT_EQ(listed("127.0.0.1"), token(5)) << "an unsigned request replaces no key";
  fc_->setAddUnrecognizedNodes(0);

  Req v2;
  v2.u32(2).bin({}).str("n").u64(1).str("F").bin(nodeKey_);
  EXPECT_EQ(act(kActRequestNodeManagement, v2, rmtesting::ctx_of_uid(0)).msg(), 43);
  Req few;
  few.u32(0).bin({}).str("n");
  EXPECT_EQ(act(kActRequestNodeManagement, few).msg(), 28);
}

TEST_F(NodeAuth, ProtocolsAndInstallMessages) {
  Req none;
  Result p = act(kActGetSupportedProtocols, none);
  ASSERT_EQ(p.outputs.size(), 1u);
  EXPECT_EQ(p.outputs[0][0].value.val_uint64, 1u);
  EXPECT_EQ(p.outputs[0][1].value.val_uint64, 31u);

  Answer bad(rmtesting::ctx());
  na_->invokeClassAction(&bad, 7, nullptr);
  EXPECT_EQ(bad.errors.size(), 1u);
  EXPECT_EQ(bad.errors[0].id, 0x1000e);

  // Installation messages: a managed node whose status is logged.
  fleettest::Attrs a;
  a.text(kMnHostname, "inst1").u32(kMnControlFlag, 1);
  {
    norq_rmf2v::lockRccp lock(mn_);
    cu_error_t* e = nullptr;
    std::free(mn_->createResource(nullptr, a.data(), a.size(), &e));
    ASSERT_EQ(e, nullptr);
  }
  write_script(mzk_ + "/nodestatus", "#!/bin/sh\nprintf '%s|' \"$@\" > " + mzk_ + "/status.args\nexit 7\n");
  ::setenv("KZ_NODEFLEET_DVXBIN", mzk_.c_str(), 1);
  struct Case {
    const char* what;
    std::function<void(Req&)> build;
    bool root;
  } refused[] = {
      {"flag 4", [](Req& r) { r.str("inst1").u32(4).str("ok"); }, true},
      {"a quote", [](Req& r) { r.str("inst1").u32(2).str("a'b"); }, true},
      {"an exclamation mark", [](Req& r) { r.str("inst1").u32(2).str("done!"); }, true},
      {"513 characters", [](Req& r) { r.str("inst1").u32(2).str(std::string(513, 'a')); }, true},
      {"not root", [](Req& r) { r.str("inst1").u32(2).str("ok"); }, false},
      {"unknown node", [](Req& r) { r.str("inst2").u32(2).str("ok"); }, true},
  };
  for (auto& c : refused) {
    Req r;
    c.build(r);
    Result x = act(kActNodeInstallMessage, r, c.root ? rmtesting::ctx_of_uid(0) : rmtesting::ctx_of_uid(1000));
    ASSERT_EQ(x.outputs.size(), 1u) << c.what;
    EXPECT_EQ(x.outputs[0][0].value.val_int32, -1) << c.what;
  }
  EXPECT_FALSE(fs::exists(mzk_ + "/status.args")) << "no refused message ran the script";
  // Accepted: the script gets the flag, the host and the message, each as
  // one word (no shell sees the message).
  Req ok;
  ok.str("inst1").u32(2).str("Installing $(pkg) 3/7: \"base-files\" (50%)?");
  Result ran = act(kActNodeInstallMessage, ok, rmtesting::ctx_of_uid(0));
  ::unsetenv("KZ_NODEFLEET_DVXBIN");
  ASSERT_EQ(ran.outputs.size(), 1u);
  EXPECT_EQ(ran.outputs[0][0].value.val_int32, 7) << "the script's exit status";
  EXPECT_EQ(slurp(mzk_ + "/status.args"), "2|inst1|Installing $(pkg) 3/7: \"base-files\" (50%)?|");

  Req stopNobody;
  stopNobody.str("inst1");
  EXPECT_EQ(act(kActStopStatusLogging, stopNobody).outputs[0][0].value.val_int32, -1) << "no identity";
  Result stop = act(kActStopStatusLogging, stopNobody, rmtesting::ctx_of_uid(0));
  EXPECT_EQ(stop.outputs[0][0].value.val_int32, 0);
  EXPECT_EQ(mn_->isAllowStatusLogs("inst1"), 0u);
}

TEST_F(NodeAuth, APeerDomainIsAskedForOnlyWithTheFramesKey) {
  Bytes key = frames({"FRAME-P"});
  auto request = [&](const Bytes& k, std::uint64_t node, unsigned char nonce) {
    auto r = std::make_unique<Req>();
    r->bin({}).str("FRAME-P").u64(node).u32(2).u64(static_cast<std::uint64_t>(std::time(nullptr))).bin(Bytes(16, nonce));
    std::vector<kz_sd_element_t> run(r->elements().begin() + 1, r->elements().end());
    r->set_bin(0, nodeauthtest::sign_framed(k, "setupMMPeerDomain", run));
    return r;
  };
  auto forged = request(Bytes(32, 1), 0x51, 1);
  Result refused = act(kActSetupMMPeerDomain, *forged);
  EXPECT_EQ(refused.msg(), kMsgSetupPeerDomainRefused);
  EXPECT_TRUE(refused.outputs.empty());
  // A node the server does not manage has no partner: -1, nothing asked.
  auto good = request(key, 0x51, 2);
  Result none = act(kActSetupMMPeerDomain, *good);
  ASSERT_EQ(none.outputs.size(), 1u) << (none.errors.empty() ? "" : none.errors[0].text);
  EXPECT_EQ(none.outputs[0][0].value.val_int32, -1);
  EXPECT_EQ(act(kActSetupMMPeerDomain, *good).msg(), kMsgNotFresh) << "a replay";
}

// On the hardware console a machine's node and its partitions replace each
// other when one of them asks to be managed; the asking host keeps its key
// and ACL entries.
class TrustOnTheConsole : public NodeAuth {
 protected:
  void SetUp() override {
    ::setenv("KZ_NODEFLEET_RPM", "/bin/true", 1);
    ::setenv("KZ_NODEFLEET_PTNCMD", "/bin/true", 1);
    NodeAuth::SetUp();
  }
  void TearDown() override {
    NodeAuth::TearDown();
    ::unsetenv("KZ_NODEFLEET_RPM");
    ::unsetenv("KZ_NODEFLEET_PTNCMD");
  }
  // setACL of `host` for its own name, signed with the frame's key.
  void setAcl(const std::string& host) {
    Req r;
    fresh_set_acl(r, frameKey_, "FRAME-C", host, {host}, std::time(nullptr), nonce_++);
    Result a = act(kActSetACL, r);
    EXPECT_TRUE(a.errors.empty()) << host << ": " << a.errors[0].text;
  }
  // RequestNodeManagement of `host` as a fresh signed request with its machine's place.
  void request(const std::string& host, std::uint64_t id, const char* model, const char* lpar, const Bytes& key) {
    Req s;
    s.u32(1025).bin({}).str(host).u64(id).str("FRAME-C").bin(key);
    s.i32(kPairTimestamp).u64(static_cast<std::uint64_t>(std::time(nullptr))).i32(kPairNonce).bin(Bytes(12, nonce_++));
    s.i32(kMnHWModel).str(model).i32(kMnHWSerialNum).str("S1").i32(kMnLParID).str(lpar);
    std::vector<kz_sd_element_t> run{s.elements()[0]};
    run.insert(run.end(), s.elements().begin() + 2, s.elements().end());
    s.set_bin(1, nodeauthtest::sign_framed(frameKey_, "RequestNodeManagement", run));
    Result a = act(kActRequestNodeManagement, s);
    EXPECT_TRUE(a.errors.empty()) << host << ": " << a.errors[0].text;
  }
  // A node the administrator defines, with no trust of its own.
  void define(const std::string& host, std::uint64_t id, const char* model, const char* lpar) {
    fleettest::Attrs a;
    a.text(kMnHostname, host).u64(kMnUniversalId, id).text(kMnHWModel, model).text(kMnHWSerialNum, "S1")
        .text(kMnLParID, lpar);
    norq_rmf2v::lockRccp lock(mn_);
    cu_error_t* e = nullptr;
    std::free(mn_->createResource(nullptr, a.data(), a.size(), &e));
    EXPECT_EQ(e, nullptr) << rmtesting::err_of(e).text;
    cu_rel_error_1(e);
  }
  bool hasEntries(const std::string& host) { return acls().find("root@" + host + "\t") != std::string::npos; }

  Bytes frameKey_;
  unsigned char nonce_ = 1;
};

// A console's request in the whole machine's form ("0") removes every node of
// that machine, its own earlier node too, and defines the machine anew (a new
// handle); a partition's request keeps its own node. Either way the asking
// host's key and ACL entries stay: it is managed when its request ends.
TEST_F(TrustOnTheConsole, AMachinesRequestReplacesEveryNodeOfItAndKeepsItsTrust) {
  ASSERT_TRUE(mn_->onConsole());
  frameKey_ = frames({"FRAME-C"});
  ASSERT_EQ(frameKey_.size(), 32u);
  struct Node {
    std::string host;
    const char* lpar;
    bool asked;  // by its own request (with trust), else the administrator's
  };
  struct Case {
    const char* what;
    const char* model;
    std::vector<Node> before;
    Node asker;
    bool newHandle;               // the asker's node is defined anew
    std::vector<std::string> gone, kept;
  } cases[] = {
      {"a machine asks again", "MA", {{"127.0.0.61", "0", true}}, {"127.0.0.61", "0", false}, true, {}, {}},
      {"a machine asks again after its partitions were defined",
       "MB",
       {{"127.0.0.71", "0", true}, {"127.0.0.72", "1", false}, {"127.0.0.73", "2", false}},
       {"127.0.0.71", "0", false},
       true,
       {"127.0.0.72", "127.0.0.73"},
       {}},
      {"a machine that was one of its partitions asks",
       "MC",
       {{"127.0.0.81", "4", true}, {"127.0.0.82", "5", true}},
       {"127.0.0.81", "0", false},
       true,
       {"127.0.0.82"},
       {}},
      {"a partition asks again", "MD",
       {{"127.0.0.91", "3", true}, {"127.0.0.92", "4", false}},
       {"127.0.0.91", "3", false},
       false,
       {},
       {"127.0.0.92"}},
  };
  // Another machine's node, which no case touches.
  define("127.0.0.99", 0x99, "MZ", "0");
  std::uint64_t next = 0x600;
  std::map<std::string, std::uint64_t> ids;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const Node& n : c.before) {
      ids[n.host] = ++next;
      if (n.asked) {
        setAcl(n.host);
        request(n.host, ids[n.host], c.model, n.lpar, nodeKey_);
      } else {
        define(n.host, ids[n.host], c.model, n.lpar);
      }
      ASSERT_TRUE(mn_->getRcpByHostname(n.host.c_str())) << n.host;
    }
    const std::uint64_t id = ids[c.asker.host];
    kz_resource_handle_t before{};
    {
      auto r = mn_->getRcpByHostname(c.asker.host.c_str());
      ASSERT_TRUE(r) << "every case's asker was a node before";
      before = *r->getResourceHandle();
    }
    request(c.asker.host, id, c.model, c.asker.lpar, nodeKey_);
    {
      auto r = mn_->getRcpByHostname(c.asker.host.c_str());
      ASSERT_TRUE(r) << "the asker is a managed node";
      EXPECT_EQ(std::memcmp(r->getResourceHandle(), &before, sizeof before) != 0, c.newHandle) << "its handle";
      EXPECT_EQ(r->getMode(), "Managed");
      EXPECT_EQ(r->getHostUniversalId(), id);
    }
    EXPECT_EQ(listed(c.asker.host.c_str()), nodeKey_) << "the asker's key stays";
    EXPECT_TRUE(hasEntries(c.asker.host)) << "the asker's ACL entries stay\n" << acls();
    for (const std::string& g : c.gone) {
      EXPECT_FALSE(mn_->getRcpByHostname(g.c_str())) << g;
    }
    for (const std::string& k : c.kept) EXPECT_TRUE(mn_->getRcpByHostname(k.c_str())) << k;
    EXPECT_TRUE(mn_->getRcpByHostname("127.0.0.99")) << "another machine's node stays";
  }
}

}  // namespace
