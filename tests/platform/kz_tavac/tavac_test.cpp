// Guards the remote class-action library against a real monitoring daemon
// serving the framework test manager: a class action runs through this
// node's daemon and through the daemon reached over TCP with host-based
// credentials, with structured input built from positional arguments;
// persistent attributes and class and action definitions are queried;
// submitRequest returns only after every answer went through the callback,
// lets a callback's exception out and leaves the session usable; a session
// that cannot start throws with its code; and ending a session from another
// thread ends a request blocked on it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/kz_tavac/tavac.h"
#include "tests/authsvcd/support/daemon.h"
#include "tests/platform/kz_cu/temp_dir.h"
#include "tests/rmf_testmgr/fw_node.h"

namespace {

using namespace std::chrono_literals;

std::string host_name() {
  // The buffer starts zeroed and its last byte is kept out of the call, so a name cut short still
  // ends in a NUL.
  char b[256] = {};
  ::gethostname(b, sizeof b - 1);
  return b;
}

// Keeps one entry per answer in two vectors that share an index, so their size also tells how
// often the callback ran. With throw_it set, the exception leaves only after the answer is
// recorded.
class Results : public TAVACClassActionCallbackV1 {
 public:
  std::vector<std::uint32_t> errors;
  std::vector<double> values;
  bool throw_it = false;
  int handleCallback(TAVACResponseBaseV1* r) override {
    auto* ca = static_cast<TAVACClassActionResponseV1*>(r)->getClassAction();
    errors.push_back(ca->mc_error.mc_errnum);
    // -1 marks an answer without data, which keeps it apart from a true count of 0.
    double v = -1;
    if (ca->mc_data && ca->mc_data->count) {
      const kz_sd_element_t& e = ca->mc_data->elements[0];
      // The value is a union, so the type decides which member is read; whatever is not KZ_UINT32
      // is taken as a 64-bit number.
      v = e.type == KZ_UINT32 ? e.value.val_uint32 : static_cast<double>(e.value.val_uint64);
    }
    values.push_back(v);
    if (throw_it) throw std::runtime_error("from handleCallback");
    return 0;
  }
};

// Brings up a credentials daemon and then a node of the test manager that uses it. Starting both
// needs root, so without it the tests are skipped, and TearDown then resets pointers that are
// still null.
class Tavac : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root";
    cas_ = std::make_unique<castest::Daemon>(dir_.path() + "/cas");
    ASSERT_TRUE(cas_->start()) << cas_->output();
    // The same socket directory goes to this process through its environment and to the node
    // through its start settings, so both ends of a TCP session get their credentials from the one
    // daemon.
    std::string soc = dir_.path() + "/cas/soc/authsvc";
    ::setenv("KZ_CAS_SOCKETDIR", soc.c_str(), 1);
    // Root is granted access under each of three host spellings, so the tests do not depend on
    // which of them a session's identity carries.
    std::string acl = "DEFAULT\n  root@LOCALHOST * rwax\n  root@" + host_name() + " * rwax\n  root@127.0.0.1 * rwax\n";
    fw_ = std::make_unique<rmftest::FwNode>(
        std::vector<std::string>{"KZ_TAV_TCP_ADDRESS=127.0.0.1", "KZ_CAS_SOCKETDIR=" + soc}, "-r", acl);
    fw_->start();
  }
  void TearDown() override {
    // Stopped in the reverse of the start order, so the node never runs without the credentials
    // daemon it was given.
    fw_.reset();
    cas_.reset();
    ::unsetenv("KZ_CAS_SOCKETDIR");
  }
  // Declared first and so destroyed last: the daemons' files lie below this directory.
  kz::test::TempDir dir_;
  std::unique_ptr<castest::Daemon> cas_;
  std::unique_ptr<rmftest::FwNode> fw_;
};

TEST_F(Tavac, ClassActionsLocallyAndOverTcp) {
  if (IsSkipped() || HasFatalFailure()) return;
  TAVACTrace::initializeTAVACTrace();
  TAVACSessionV1 local(TAVACTrace::TAVAC_TRACE_LEVEL_FYI, nullptr, 0, MC_SESSION_OPTS_LOCAL_SCOPE);
  Results r;
  TAVACInvokeClassActionRequestV1 count("ZEQ.TestGadget", "Count", nullptr, 0, nullptr);
  local.submitRequest(&count, &r);
  ASSERT_FALSE(count.failed()) << count.getErrorCode() << fw_->node().logs();
  ASSERT_EQ(r.errors.size(), 1u);
  EXPECT_EQ(r.errors[0], 0u);
  // No gadget is defined on this fresh node, so the action must answer 0; -1 would mean that it
  // answered without data.
  EXPECT_EQ(r.values[0], 0);

  // Declared outside the try block so the session outlives it; the constructor reports a failed
  // start by throwing.
  std::unique_ptr<TAVACSessionV1> remote;
  try {
    remote = std::make_unique<TAVACSessionV1>(TAVACTrace::TAVAC_TRACE_LEVEL_FYI, "127.0.0.1", fw_->node().tcp_port(),
                                              MC_SESSION_OPTS_LOCAL_SCOPE);
  } catch (const TAVACOperErrorV1& e) {
    FAIL() << "no TCP session: " << e.what() << "\n" << fw_->node().logs();
  }
  // Proves that the session really is remote and uses host credentials; without this the answers
  // below would say nothing about the TCP path.
  mc_session_info_t info{};
  ASSERT_EQ(mc_session_info_x(remote->handle(), &info), 0);
  EXPECT_TRUE(info.remote);
  EXPECT_STREQ(info.mechanism, "host");
  Results slow;
  // After the empty node list come the number of arguments, 1, and then each argument as a type
  // and a value. The value's C type has to match its tag, hence 200u for KZ_UINT32. The action
  // answers with the number it was given.
  TAVACInvokeClassActionRequestV1 positional("ZEQ.TestWidget", "Slow", nullptr, 0, 1, KZ_UINT32, 200u);
  remote->submitRequest(&positional, &slow);
  ASSERT_FALSE(positional.failed()) << positional.getErrorCode();
  ASSERT_EQ(slow.values.size(), 1u);
  EXPECT_EQ(slow.values[0], 200) << "the positional input did not reach the action";

  // The same through a response object.
  TAVACClassActionResponseV1 rsp;
  TAVACInvokeClassActionRequestV1 again("ZEQ.TestGadget", "Count", nullptr, 0, nullptr);
  remote->submitRequest(&again, &rsp);
  ASSERT_NE(rsp.getClassAction(), nullptr);
  EXPECT_EQ(rsp.getClassAction()->mc_error.mc_errnum, 0u);
}

TEST_F(Tavac, QueriesDefinitionsFailuresAndEndingFromAnotherThread) {
  if (IsSkipped() || HasFatalFailure()) return;
  {
    // This session ends with the block, but the gadget q1 stays with the manager: the query below
    // finds it by name and the later Count answers 1.
    rmftest::Session c;
    ASSERT_TRUE(c.ok());
    mc_attribute_t name{const_cast<char*>("Name"), 0, KZ_CHAR_PTR, {}};
    name.mc_at_value.ptr_char = const_cast<char*>("q1");
    mc_define_rsrc_rsp_t* d = nullptr;
    ASSERT_EQ(mc_define_resource_bp(c.s(), &d, "ZEQ.TestGadget", &name, 1, nullptr), 0);
    ASSERT_EQ(d->mc_error.mc_errnum, 0u) << fw_->node().logs();
    mc_free_response(d);
  }
  TAVACSessionV1 s(0, nullptr, 0, MC_SESSION_OPTS_LOCAL_SCOPE);
  struct Names : TAVACQueryResourcesCallbackV1 {
    std::vector<std::string> got;
    int handleCallback(TAVACResponseBaseV1* r) override {
      mc_query_rsp_t* q = static_cast<TAVACQueryResourcesResponseV1*>(r)->getResourceQuery();
      // Only string attributes are collected, since reading ptr_char from a value of another type
      // would misread the union.
      for (std::uint32_t i = 0; i < q->mc_attr_count; ++i)
        if (q->mc_attrs[i].mc_at_dtype == KZ_CHAR_PTR) got.emplace_back(q->mc_attrs[i].mc_at_value.ptr_char);
      return 0;
    }
  } names;
  const char* attrs[] = {"Name"};
  TAVACQueryPersistentResAttrsRequestV1 q("ZEQ.TestGadget", attrs, 1);
  s.submitRequest(&q, &names);
  ASSERT_FALSE(q.failed());
  EXPECT_EQ(names.got, std::vector<std::string>{"q1"});

  TAVACQdefResClassResponseV1 classes;
  // A null class name asks for all classes, so the gadget's class is searched for and no order or
  // total is assumed.
  TAVACQdefResClassRequestV1 all(nullptr, MC_QDEF_OPTS_NODSCRP);
  s.submitRequest(&all, &classes);
  ASSERT_FALSE(all.failed());
  bool gadget = false;
  for (std::uint32_t i = 0; i < classes.getCount(); ++i)
    gadget |= std::string(classes.getClassQdef(i)->mc_class_name) == "ZEQ.TestGadget";
  EXPECT_TRUE(gadget);
  TAVACQdefActionResponseV1 actions;
  TAVACQdefActionRequestV1 widget("ZEQ.TestWidget", MC_QDEF_OPTS_NODSCRP, 1, nullptr, 0);
  s.submitRequest(&widget, &actions);
  ASSERT_FALSE(widget.failed());
  ASSERT_NE(actions.getResp(), nullptr);
  // Tied to the test manager's definition of ZEQ.TestWidget: adding or removing an action there
  // changes this number.
  EXPECT_EQ(actions.getResp()->mc_action_count, 6u);

  // A callback's exception leaves submitRequest; the session goes on.
  Results thrower;
  thrower.throw_it = true;
  TAVACInvokeClassActionRequestV1 count("ZEQ.TestGadget", "Count", nullptr, 0, nullptr);
  EXPECT_THROW(s.submitRequest(&count, &thrower), std::runtime_error);
  Results ok;
  s.submitRequest(&count, &ok);
  // Exactly one value is expected, 1 for q1. An answer left over from the request whose callback
  // threw would show up as a second one.
  EXPECT_EQ(ok.values, std::vector<double>{1});

  // No daemon at that port.
  try {
    TAVACSessionV1 nowhere(0, "127.0.0.1", 1, MC_SESSION_OPTS_LOCAL_SCOPE);
    ADD_FAILURE() << "a session to a closed port started";
  } catch (const TAVACOperErrorV1& e) {
    EXPECT_NE(e.getCode(), 0);
    ASSERT_NE(e.getError(), nullptr);
    // Checked with ASSERT because the next line reads the argument at index 1, which exists only
    // from two arguments on.
    ASSERT_GE(e.getError()->cu_arg_cnt, 2u);
    EXPECT_STREQ(e.getError()->cu_args[1].cu_arg_value.cu_arg_char_str, "mc_start_session");
    // It names the node, why, and what that node needs.
    std::string what = e.what();
    EXPECT_NE(what.find("2610-651"), std::string::npos) << what;
    EXPECT_NE(what.find("127.0.0.1"), std::string::npos) << what;
    EXPECT_NE(what.find("refused"), std::string::npos) << what;
    EXPECT_NE(what.find("is a loopback address"), std::string::npos) << what;
  }

  // Ending the session from another thread ends a request blocked on it.
  Results blocked;
  TAVACInvokeClassActionRequestV1 slow("ZEQ.TestWidget", "Slow", nullptr, 0, 1, KZ_UINT32, 5000u);
  // Taken before the thread starts, so the measured time includes its 300 ms pause. The pause
  // gives the request time to reach the daemon and block before the session is ended.
  auto t0 = std::chrono::steady_clock::now();
  std::thread ender([&] {
    std::this_thread::sleep_for(300ms);
    s.endSession();
  });
  s.submitRequest(&slow, &blocked);
  // Joined before the checks: the thread uses s by reference, and destroying a thread that is
  // still joinable would terminate the program.
  ender.join();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 3s) << "endSession did not end the blocked request";
  EXPECT_TRUE(slow.failed());
  // The code tells a request cut off by endSession from one that failed for another reason.
  EXPECT_EQ(slow.getErrorCode(), MC_ESESSEND);
}

}  // namespace
