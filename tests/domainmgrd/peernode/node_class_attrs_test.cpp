// Guards the checks of a client's change of the node class's attributes and
// of one node resource's: each value gets the error of the first rule it
// breaks (unknown, repeated, not the resource's variety, kept by the class,
// wrong type, domain too old, value out of range, no such tie-breaker, a
// quorum type that may not change), and once one fails every other value of
// the request is left unprocessed; the version a leader must run before a
// mixed-version domain hands it a request; and a read of the class's
// attributes on a node in no domain.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "domainmgrd/base/norq_version.h"
#include "domainmgrd/peernode/node_attrs.h"
#include "domainmgrd/peernode/node_class_attrs.h"
#include "domainmgrd/peernode/peer_node.h"
#include "domainmgrd/records/domain_tables.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_rmcp.h"
#include "tests/domainmgrd/support/online_domain.h"

namespace {

using namespace dmg;

rm_attribute_value u32(int id, std::uint32_t v) {
  rm_attribute_value a{};
  a.rm_attribute_id = id;
  a.rm_data_type = KZ_UINT32;
  a.rm_value.val_uint32 = v;
  return a;
}
rm_attribute_value text(int id, const char* v) {
  rm_attribute_value a{};
  a.rm_attribute_id = id;
  a.rm_data_type = KZ_CHAR_PTR;
  a.rm_value.ptr_char = const_cast<char*>(v);
  return a;
}

NodeClassAttrContext domain(norq_version_t active = kVer2_3_4_0, unsigned quorumType = 0) {
  NodeClassAttrContext c;
  c.activeVersion = active;
  c.activeText = versionText(active);
  c.quorumType = quorumType;
  c.tieBreakerExists = [](const std::string& n) { return n == "Operator" || n == "Fail" || n == "disk"; };
  return c;
}

// What one value's error is: 0 none; the domain manager's own message
// number, or the framework's common error id.
struct Outcome {
  int code = 0;
  std::string text;
};
std::vector<Outcome> outcomes(std::vector<cu_error_t*> errs) {
  std::vector<Outcome> out;
  for (cu_error_t* e : errs) {
    Outcome o;
    if (e) {
      bool own = e->cu_msg_cat && std::string(e->cu_msg_cat) == "ZEQ.DomainMgr.cat";
      o.code = own ? e->cu_msg_num : e->cu_error_id;
      for (unsigned i = 0; i < e->cu_arg_cnt; ++i)
        if (e->cu_args[i].cu_arg_type == CU_ERROR_ARG_CHAR_STR && e->cu_args[i].cu_arg_value.cu_arg_char_str)
          o.text += std::string(o.text.empty() ? "" : " ") + e->cu_args[i].cu_arg_value.cu_arg_char_str;
    }
    out.push_back(o);
    cu_rel_error_1(e);
  }
  return out;
}
std::vector<Outcome> check(std::vector<rm_attribute_value> values, const NodeClassAttrContext& ctx) {
  return outcomes(checkNodeClassAttrs(values.data(), static_cast<unsigned>(values.size()), ctx));
}
NodeAttrContext node(norq_version_t active = kVer2_3_4_0) {
  NodeAttrContext c;
  c.activeVersion = active;
  c.activeText = versionText(active);
  c.varietyError = [](int id) { return id == kPnClassVersions ? RM_CERR_WRONG_VARIETY : 0; };
  return c;
}
std::vector<Outcome> check(std::vector<rm_attribute_value> values, const NodeAttrContext& ctx) {
  return outcomes(checkNodeAttrs(values.data(), static_cast<unsigned>(values.size()), ctx));
}

TEST(NodeClassAttrChecks, EachValueGetsTheFirstRuleItBreaks) {
  struct Case {
    const char* what;
    rm_attribute_value value;
    NodeClassAttrContext ctx;
    int code;
    const char* text;
  };
  const Case cases[] = {
      {"tie-breaker defined", text(kPncOpQuorumTieBreaker, "Fail"), domain(), 0, ""},
      {"no such tie-breaker", text(kPncOpQuorumTieBreaker, "NoSuchOne"), domain(), 88, "NoSuchOne"},
      {"empty tie-breaker", text(kPncOpQuorumTieBreaker, ""), domain(), 88, ""},
      {"override 1", u32(kPncOpQuorumOverride, 1), domain(), 0, ""},
      {"override 2", u32(kPncOpQuorumOverride, 2), domain(), 89, ""},
      {"protection 6", u32(kPncCritRsrcProtMethod, 6), domain(), 0, ""},
      {"protection 0", u32(kPncCritRsrcProtMethod, 0), domain(), 90, ""},
      {"protection 7", u32(kPncCritRsrcProtMethod, 7), domain(), 90, ""},
      {"quorum type 0 to 1", u32(kPncQuorumType, 1), domain(kVer2_3_4_0, 0), 0, ""},
      {"quorum type 1 to 0", u32(kPncQuorumType, 0), domain(kVer2_3_4_0, 1), 0, ""},
      {"quorum type 2 to 2", u32(kPncQuorumType, 2), domain(kVer2_3_4_0, 2), 0, ""},
      {"quorum type 0 to 2", u32(kPncQuorumType, 2), domain(kVer2_3_4_0, 0), 116, ""},
      {"quorum type 3 to 0", u32(kPncQuorumType, 0), domain(kVer2_3_4_0, 3), 116, ""},
      {"kept by the class", text(kPncCommittedNORQVersion, "9.9.9.9"), domain(), RM_CERR_NOT_SETTABLE, ""},
      {"counter kept by the class", u32(kPncMaxNodeNumAllocated, 3), domain(), RM_CERR_NOT_SETTABLE, ""},
      {"group name kept by the class", text(kPncQuorumGroupName, "g"), domain(), RM_CERR_NOT_SETTABLE, ""},
      {"string for a number", text(kPncQuorumType, "1"), domain(), RM_CERR_WRONG_TYPE, ""},
      {"unknown id", u32(kPncCount, 1), domain(), RM_CERR_NO_ATTRIBUTE, ""},
      {"tie-breaker before 2.3.0.10", text(kPncOpQuorumTieBreaker, "Fail"), domain(kVer2_3_0_9), 103,
       "2.3.0.10 2.3.0.9"},
      {"quorum type before 2.3.4.0", u32(kPncQuorumType, 1), domain(kVer2_3_3_0), 103, "2.3.4.0 2.3.3.0"},
  };
  for (const Case& c : cases) {
    std::vector<Outcome> o = check({c.value}, c.ctx);
    ASSERT_EQ(o.size(), 1u);
    EXPECT_EQ(o[0].code, c.code) << c.what;
    if (c.code) {
      EXPECT_EQ(o[0].text, c.text) << c.what;
    }
  }
}

TEST(NodeClassAttrChecks, OneFailureLeavesTheOthersUnprocessedAndRepeatsAreRefused) {
  std::vector<Outcome> o = check(
      {u32(kPncOpQuorumOverride, 1), u32(kPncCritRsrcProtMethod, 9), u32(kPncQuorumType, 1)}, domain());
  ASSERT_EQ(o.size(), 3u);
  EXPECT_EQ(o[0].code, RM_CERR_NOT_PROCESSED);
  EXPECT_EQ(o[1].code, 90);
  EXPECT_EQ(o[2].code, RM_CERR_NOT_PROCESSED);

  // A repeat of an accepted value is refused; a repeat of a refused one is
  // checked on its own.
  o = check({u32(kPncOpQuorumOverride, 1), u32(kPncOpQuorumOverride, 0)}, domain());
  EXPECT_EQ(o[0].code, RM_CERR_NOT_PROCESSED);
  EXPECT_EQ(o[1].code, 2);
  EXPECT_EQ(o[1].text, "OpQuorumOverride");
  o = check({u32(kPncOpQuorumOverride, 5), u32(kPncOpQuorumOverride, 0)}, domain());
  EXPECT_EQ(o[0].code, 89);
  EXPECT_EQ(o[1].code, RM_CERR_NOT_PROCESSED);

  o = check({text(kPncOpQuorumTieBreaker, "disk"), u32(kPncCritRsrcProtMethod, 3)}, domain());
  EXPECT_EQ(o[0].code, 0);
  EXPECT_EQ(o[1].code, 0);
}

TEST(NodeClassAttrChecks, AMixedDomainHandsARequestOnOnlyToALeaderThatKnowsEveryValue) {
  struct Case {
    std::vector<rm_attribute_value> values;
    norq_version_t need;
  };
  const Case cases[] = {
      {{u32(kPncOpQuorumOverride, 1)}, kVer2_3_0_10},
      {{u32(kPncQuorumType, 1), u32(kPncCritRsrcProtMethod, 2)}, kVer2_3_3_0},
      {{text(kPncCommittedNORQVersion, "x")}, kVer2_3_0_0},
      {{u32(kPncVariety, 1)}, 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(nodeClassAttrsRoutingVersion(c.values.data(), static_cast<unsigned>(c.values.size())), c.need)
        << versionText(c.need);
}

TEST(NodeAttrChecks, ANodeResourceTakesItsNameAndProtectionMethodOnly) {
  struct Case {
    const char* what;
    rm_attribute_value value;
    NodeAttrContext ctx;
    int code;
    const char* text;
  };
  const Case cases[] = {
      {"protection 0", u32(kPnCritRsrcProtMethod, 0), node(), 0, ""},
      {"protection 6", u32(kPnCritRsrcProtMethod, 6), node(), 0, ""},
      {"protection 7", u32(kPnCritRsrcProtMethod, 7), node(), 90, ""},
      {"protection at 2.3.0.9", u32(kPnCritRsrcProtMethod, 1), node(kVer2_3_0_9), 103, "2.3.0.10 2.3.0.9"},
      {"protection at 2.3.0.10", u32(kPnCritRsrcProtMethod, 1), node(kVer2_3_0_10), 0, ""},
      {"name", text(kPnName, "n1"), node(), 0, ""},
      {"version kept by the domain", text(kPnNORQVersion, "9.9.9.9"), node(), RM_CERR_NOT_SETTABLE, ""},
      {"node list kept by the domain", u32(kPnNodeList, 3), node(), RM_CERR_NOT_SETTABLE, ""},
      {"not the variety's", u32(kPnClassVersions, 1), node(), RM_CERR_WRONG_VARIETY, ""},
      {"string for a number", text(kPnCritRsrcProtMethod, "1"), node(), RM_CERR_WRONG_TYPE, ""},
      {"unknown id", u32(kPnCount, 1), node(), RM_CERR_NO_ATTRIBUTE, ""},
  };
  for (const Case& c : cases) {
    std::vector<Outcome> o = check({c.value}, c.ctx);
    ASSERT_EQ(o.size(), 1u);
    EXPECT_EQ(o[0].code, c.code) << c.what;
    if (c.code) {
      EXPECT_EQ(o[0].text, c.text) << c.what;
    }
  }
  // Twice in one request: the second is refused, the first not processed.
  std::vector<Outcome> o = check({u32(kPnCritRsrcProtMethod, 1), u32(kPnCritRsrcProtMethod, 2)}, node());
  EXPECT_EQ(o[0].code, RM_CERR_NOT_PROCESSED);
  EXPECT_EQ(o[1].code, 2);
  EXPECT_EQ(o[1].text, "CritRsrcProtMethod");
  // A mixed domain hands the method to a leader of 2.3.0.10 or later only.
  rm_attribute_value m = u32(kPnCritRsrcProtMethod, 1), n = text(kPnName, "x");
  EXPECT_EQ(nodeAttrsRoutingVersion(&m, 1, true), kVer2_3_0_10);
  EXPECT_EQ(nodeAttrsRoutingVersion(&m, 1, false), 0u);
  EXPECT_EQ(nodeAttrsRoutingVersion(&n, 1, true), 0u);
}

// What a read answered, in order: "id=..." for a value, "id:<message
// number>" for an error.
struct Answers : norq_rmf2v::RMAttributeValueResponse {
  Answers() : RMAttributeValueResponse(norq_rmf2v::RMRequestContext{}) {}
  std::vector<std::string> got;
  bool completed = false;
  void AttributeValueResponse(const rm_attribute_value* v, unsigned n) override {
    for (unsigned i = 0; i < n; ++i) got.push_back(std::to_string(v[i].rm_attribute_id) + "=");
  }
  void AttributeValueErrorResponse(rm_attribute_id_t id, const cu_error_t* e) override {
    got.push_back(std::to_string(id) + ":" + std::string(e && e->cu_msg_default ? e->cu_msg_default : "").substr(0, 8));
  }
  void ResponseComplete() override { completed = true; }
};

// The class's values are the domain's: a node in none answers each id with
// 2632-012 (not the framework's unknown attribute), a repeated id with
// 2632-002, an id the class does not have with the common error; asked to
// notify changes, it reports the empty value of each attribute's type.
TEST(NodeClassAttrRead, ANodeInNoDomainHasNoValueAndARepeatIsRefused) {
  namespace fs = std::filesystem;
  fs::path root = fs::temp_directory_path() / ("ncread" + std::to_string(::getpid()));
  fs::create_directories(root / "cfg");
  ::setenv("KZ_TAV_VAR_DIR", root.c_str(), 1);
  ::setenv("KZ_CFG_DIR", (root / "cfg").c_str(), 1);
  {
    norq_rmf2v::RMRmcp rmcp("TestNodeRead", 1, nullptr, 0, 1);
    PeerNodeRccp nodes(kPeerNodeClass, RM_OBJECT_BASIC, &rmcp, nullptr);
    Answers a;
    rm_attribute_id_t ids[] = {kPncOpQuorumTieBreaker, kPncQuorumType, kPncOpQuorumTieBreaker, 12};
    nodes.getClassAttributeValues(&a, ids, 4);
    EXPECT_TRUE(a.completed);
    std::string none = std::string(":") + std::string(rm_get_common_error(RM_CERR_NO_ATTRIBUTE)->text).substr(0, 8);
    EXPECT_EQ(a.got, (std::vector<std::string>{std::to_string(kPncOpQuorumTieBreaker) + ":2632-012",
                                               std::to_string(kPncQuorumType) + ":2632-012",
                                               std::to_string(kPncOpQuorumTieBreaker) + ":2632-002", "12" + none}));

    // Notification asked for in no domain reports each attribute once, with
    // the empty value of its type.
    struct Reported : Answers {
      std::vector<std::string> values;
      void AttributeValueResponse(const rm_attribute_value* v, unsigned n) override {
        for (unsigned i = 0; i < n; ++i) {
          std::string t = std::to_string(v[i].rm_attribute_id) + "=";
          if (v[i].rm_data_type == KZ_CHAR_PTR) t += v[i].rm_value.ptr_char ? "\"" + std::string(v[i].rm_value.ptr_char) + "\"" : "none";
          else t += std::to_string(v[i].rm_value.val_uint32);
          values.push_back(t);
        }
      }
    } r;
    rm_attribute_id_t notify[] = {kPncOpQuorumTieBreaker, kPncQuorumType, kPncQuorumType};
    nodes.enablePersClassAttrsNotification(&r, notify, 3);
    EXPECT_TRUE(r.completed);
    EXPECT_EQ(r.values, (std::vector<std::string>{std::to_string(kPncOpQuorumTieBreaker) + "=\"\"",
                                                  std::to_string(kPncQuorumType) + "=0"}));
  }
  ::unsetenv("KZ_TAV_VAR_DIR");
  ::unsetenv("KZ_CFG_DIR");
  std::error_code ec;
  fs::remove_all(root, ec);
}

// What a change of the class's attributes answers before it checks any
// value, and what its callbacks pass on, on a node of a one-node class
// without a daemon group.
class NodeClassChanges : public ::testing::Test {
 protected:
  struct Ids : norq_rmf2v::RMAttributeIdResponse {
    Ids() : RMAttributeIdResponse(norq_rmf2v::RMRequestContext{}) {}
    std::vector<std::string> got;
    bool completed = false;
    void AttributeIdResponse(rm_attribute_id_t id, const cu_error_t* e) override {
      got.push_back(std::to_string(id) + ":" + std::string(e && e->cu_msg_default ? e->cu_msg_default : "").substr(0, 8));
    }
    void ResponseComplete() override { completed = true; }
  };
  struct Domain : dmgtest::OnlineDomain {
    Domain() : OnlineDomain("ncchg") {}
    int unscheduled = 0;
    void unschedReEvalOpQuorumState() override { ++unscheduled; }
  };
  void SetUp() override {
    root_ = std::filesystem::temp_directory_path() / ("ncchg" + std::to_string(::getpid()));
    std::filesystem::create_directories(root_ / "cfg");
    ::setenv("KZ_TAV_VAR_DIR", root_.c_str(), 1);
    ::setenv("KZ_CFG_DIR", (root_ / "cfg").c_str(), 1);
    rmcp_ = std::make_unique<norq_rmf2v::RMRmcp>("TestNodeChanges", 1, nullptr, 0, 1);
    nodes_ = std::make_unique<PeerNodeRccp>(kPeerNodeClass, RM_OBJECT_BASIC, rmcp_.get(), nullptr);
    saved_ = peer_node_hooks();
  }
  void TearDown() override {
    peer_node_hooks() = saved_;
    pCurrentDomain = nullptr;
    nodes_.reset();
    rmcp_.reset();
    ::unsetenv("KZ_TAV_VAR_DIR");
    ::unsetenv("KZ_CFG_DIR");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  std::filesystem::path root_;
  std::unique_ptr<norq_rmf2v::RMRmcp> rmcp_;
  std::unique_ptr<PeerNodeRccp> nodes_;
  PeerNodeHooks saved_;
  Domain domain_;
};

// Refused for the node's state before any value is looked at, with one
// error for the first value only: no domain (2632-012), then no
// configuration quorum (2632-072), even for values that would be refused.
TEST_F(NodeClassChanges, NoDomainOrNoQuorumIsOneErrorForTheFirstValue) {
  std::vector<rm_attribute_value> values = {u32(kPncOpQuorumOverride, 1), u32(kPncQuorumType, 3), u32(12, 0)};
  for (Domain* d : {static_cast<Domain*>(nullptr), &domain_}) {
    pCurrentDomain = d;
    Ids r;
    nodes_->setClassAttributeValues(&r, values.data(), static_cast<unsigned>(values.size()));
    EXPECT_TRUE(r.completed);
    EXPECT_EQ(r.got, (std::vector<std::string>{std::to_string(kPncOpQuorumOverride) + (d ? ":2632-072" : ":2632-012")}))
        << (d ? "online without quorum" : "in no domain");
  }
}

// A tie-breaker that cannot be deactivated fails the commit or the abort of
// the change that replaces it (the framework then fails the update), and
// an aborted change of the tie-breaker cancels the pending quorum
// re-evaluation whether or not its apply got as far as activating one.
TEST_F(NodeClassChanges, ATieBreakerChangeThatCannotFinishPassesItsFailureOn) {
  pCurrentDomain = &domain_;
  std::vector<std::string> activated;
  peer_node_hooks().tieBreakerApplied = [&](const std::string&, const std::string& to) { activated.push_back(to); };
  peer_node_hooks().tieBreakerAborted = [](const std::string&, const std::string& to) {
    throw std::runtime_error("tie-breaker " + to + " cannot be deactivated");
  };
  rm_attribute_value disk = text(kPncOpQuorumTieBreaker, "disk");

  // Aborted without an apply: nothing was activated, nothing to deactivate.
  EXPECT_NO_THROW(nodes_->chgClassAborted(&disk, 1, nullptr));
  EXPECT_EQ(domain_.unscheduled, 1);
  // Applied, then aborted: the deactivation's failure reaches the framework.
  nodes_->chgClassApplied(&disk, 1, nullptr);
  EXPECT_EQ(activated, std::vector<std::string>{"disk"});
  EXPECT_THROW(nodes_->chgClassAborted(&disk, 1, nullptr), std::runtime_error);
  EXPECT_EQ(domain_.unscheduled, 2);
  // Committed over another one that cannot be deactivated.
  rm_attribute_value op = text(kPncOpQuorumTieBreaker, "Operator");
  nodes_->chgClassApplied(&op, 1, nullptr);
  nodes_->chgClassCommitted(&op, 1, nullptr);
  ASSERT_EQ(nodes_->getOpQuorumTieBreaker(), "Operator");
  peer_node_hooks().tieBreakerChanged = [](const std::string& from, const std::string&) {
    throw std::runtime_error("tie-breaker " + from + " cannot be deactivated");
  };
  nodes_->chgClassApplied(&disk, 1, nullptr);
  EXPECT_THROW(nodes_->chgClassCommitted(&disk, 1, nullptr), std::runtime_error);
}

}  // namespace
