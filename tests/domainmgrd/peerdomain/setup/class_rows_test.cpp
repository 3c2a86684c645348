// Guards the class rows of the node class and the tuning class: a new
// domain's configuration holds every default, on the node that made it and
// on every node it is placed on (also from the whole configuration a later
// node receives), later changes still find the row after its key took its
// default, and a row stored without the defaults (older domains) reads as
// them while explicit values of a written row stay as they are.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "domainmgrd/norqparams/norq_params_defs.h"
#include "domainmgrd/peerdomain/setup/local_domain.h"
#include "domainmgrd/peernode/peer_node.h"
#include "domainmgrd/peernode/peer_node_defs.h"
#include "domainmgrd/records/class_row.h"
#include "domainmgrd/records/domain_objects.h"
#include "domainmgrd/records/domain_tables.h"
#include "domainmgrd/records/tuning_records.h"
#include "domainmgrd/records/value_block.h"
#include "platform/norq_rmf2v/rm_rmcp.h"
#include "platform/norq_rmf2v/rm_verupd.h"

namespace {

using namespace dmg;
namespace fs = std::filesystem;

// One attribute as a client lists it: numbers as decimal text.
std::string shown(const rm_attribute_value& v) {
  switch (v.rm_data_type) {
    case KZ_UINT32: return std::to_string(v.rm_value.val_uint32);
    case KZ_INT32: return std::to_string(v.rm_value.val_int32);
    case KZ_CHAR_PTR: return std::string("\"") + (v.rm_value.ptr_char ? v.rm_value.ptr_char : "") + "\"";
    default: return "?";
  }
}

struct Expected {
  int id;
  const char* value;
};

class ClassRows : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("dmgrows" + std::to_string(::getpid()));
    fs::create_directories(root_ / "cfg");
    ::setenv("KZ_TAV_VAR_DIR", root_.c_str(), 1);
    ::setenv("KZ_CFG_DIR", (root_ / "cfg").c_str(), 1);
    rmcp_ = std::make_unique<norq_rmf2v::RMRmcp>("TestRows", 1, nullptr, 0, 1);
  }
  void TearDown() override {
    nodes_.clear();
    rmcp_.reset();
    ::unsetenv("KZ_TAV_VAR_DIR");
    ::unsetenv("KZ_CFG_DIR");
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  norq_rmf2v::RMVerUpd* node(const std::string& name) {
    static const RMVuObject objects[] = {{RM_VU_OBJ_CLASS, kObjNORQParameters, &norqParametersClassDef},
                                         {RM_VU_OBJ_CLASS, kObjPeerNode, &peerNodeClassDef}};
    nodes_.push_back(std::make_unique<norq_rmf2v::RMVerUpd>(objects, 2, rmcp_.get(), name.c_str(), nullptr));
    return nodes_.back().get();
  }
  // What `from` recorded, applied and committed on each of `to`.
  static void commit(norq_rmf2v::RMVerUpd* from, const std::vector<norq_rmf2v::RMVerUpd*>& to) {
    unsigned char* buf = nullptr;
    unsigned len = 0;
    from->getUpdates(&buf, &len);
    from->clearUpdates();
    for (auto* n : to) n->applyUpdates(buf, len);
    for (auto* n : to) n->commitUpdates(buf, len);
    std::free(buf);
  }
  // The whole committed configuration of `from`, as a node placed later gets it.
  static void place(norq_rmf2v::RMVerUpd* from, norq_rmf2v::RMVerUpd* to) {
    unsigned char* buf = nullptr;
    unsigned len = 0;
    from->bldChanges(nullptr, 0, &buf, &len);
    to->applyUpdates(buf, len);
    to->commitUpdates(buf, len);
    std::free(buf);
  }
  // Every class attribute of a class as the class's read answers it.
  static std::vector<std::string> read(norq_rmf2v::RMVerUpd* vu, const char* path, const RMPersAttrDefs* defs,
                                       unsigned n) {
    norq_rmf::RMTable* t = vu->getTree()->openServerTable(path, SR_MODE_READ);
    std::vector<int> ids;
    for (unsigned i = 0; i < n; ++i) ids.push_back(static_cast<int>(i));
    std::vector<rm_attribute_value> v = readClassRowValues(t, defs, n, ids);
    std::vector<std::string> out;
    for (const rm_attribute_value& a : v) out.push_back(shown(a));
    freeClassRowValues(v);
    vu->getTree()->closeTable(t);
    return out;
  }
  static void expect(const std::vector<std::string>& got, const RMPersAttrDefs* defs,
                     const std::vector<Expected>& want, const std::string& where) {
    for (const Expected& e : want)
      EXPECT_EQ(got.at(static_cast<size_t>(e.id)), e.value) << where << ": " << defs[e.id].pName;
  }
  static void nodeCounters(norq_rmf2v::RMVerUpd* vu, unsigned n) { PeerNodeRccp::updNodeNumberInfo(vu, n, n); }

  fs::path root_;
  std::unique_ptr<norq_rmf2v::RMRmcp> rmcp_;
  std::vector<std::unique_ptr<norq_rmf2v::RMVerUpd>> nodes_;
};

const std::vector<Expected> kNewNodeClass = {
    {kPncVariety, "1"},
    {kPncMaxNodeNumAllocated, "3"},
    {kPncLastNodeNumAssigned, "3"},
    {kPncCommittedNORQVersion, "\"2.3.4.0\""},
    {kPncActiveVersionChanging, "0"},
    {kPncOpQuorumOverride, "0"},
    {kPncCritRsrcProtMethod, "1"},
    {kPncOpQuorumTieBreaker, "\"Operator\""},
    {kPncQuorumType, "0"},
};
const std::vector<Expected> kDefaultTuning = {
    {kNpVariety, "1"},         {kNpTSLogSize, "-1"}, {kNpTSFixedPriority, "-1"},
    {kNpTSPinnedRegions, "0"}, {kNpGSLogSize, "-1"}, {kNpGSMaxDirSize, "-1"},
};

// A creation's configuration: the defaults, then what the creation sets.
TEST_F(ClassRows, ANewDomainHoldsEveryDefaultOnEachNodeItIsPlacedOn) {
  norq_rmf2v::RMVerUpd* made = node("n1");
  norq_rmf2v::RMVerUpd* seeded = node("n2");
  recordClassRowDefaults(made, "2.3.4.0");
  PeerNodeRccp::proposeQuorumType(made, 0);
  nodeCounters(made, 3);
  commit(made, {made, seeded});
  norq_rmf2v::RMVerUpd* later = node("n3");
  place(made, later);
  for (auto [vu, where] : {std::pair{made, "originator"}, {seeded, "seeded node"}, {later, "node placed later"}}) {
    expect(read(vu, kPeerNodeClassTable, peerNodePersClassAttrs, kPncCount), peerNodePersClassAttrs, kNewNodeClass,
           where);
    expect(read(vu, kNORQParamsClassTable, norqParamsPersClassAttrs, kNpCount), norqParamsPersClassAttrs,
           kDefaultTuning, where);
    NORQParamsInfo t = getNORQParamsInfo(vu->getTree());
    EXPECT_EQ(t.tsLogSize, -1) << where;
    EXPECT_EQ(t.gsMaxDirSize, -1) << where;
  }

  // The row's key is now 1: a later class change must still land in it.
  ValueBlock b;
  AttrList a(&b);
  a.u32(kPncCritRsrcProtMethod, 4).text(kPncOpQuorumTieBreaker, "Fail");
  made->chgClass(kObjPeerNode, a.data(), a.size(), nullptr);
  commit(made, {made, seeded});
  for (auto* vu : {made, seeded}) {
    std::vector<std::string> got = read(vu, kPeerNodeClassTable, peerNodePersClassAttrs, kPncCount);
    EXPECT_EQ(got[kPncCritRsrcProtMethod], "4");
    EXPECT_EQ(got[kPncOpQuorumTieBreaker], "\"Fail\"");
    EXPECT_EQ(got[kPncVariety], "1");
  }
}

// An older domain's rows: only what its creation set was written.
TEST_F(ClassRows, ARowStoredWithoutDefaultsReadsAsThem) {
  norq_rmf2v::RMVerUpd* vu = node("old");
  PeerNodeRccp::proposeQuorumType(vu, 1);
  nodeCounters(vu, 2);
  ValueBlock b;
  AttrList pinned(&b);
  pinned.u32(kNpTSPinnedRegions, 5);
  vu->chgClass(kObjNORQParameters, pinned.data(), pinned.size(), nullptr);
  commit(vu, {vu});
  expect(read(vu, kPeerNodeClassTable, peerNodePersClassAttrs, kPncCount), peerNodePersClassAttrs,
         {{kPncVariety, "1"},
          {kPncMaxNodeNumAllocated, "2"},
          {kPncCritRsrcProtMethod, "1"},
          {kPncOpQuorumTieBreaker, "\"Operator\""},
          {kPncQuorumType, "1"},
          // No default: the class answers the domain's active version for it.
          {kPncCommittedNORQVersion, "\"\""}},
         "old row");
  expect(read(vu, kNORQParamsClassTable, norqParamsPersClassAttrs, kNpCount), norqParamsPersClassAttrs,
         {{kNpVariety, "1"}, {kNpTSLogSize, "-1"}, {kNpTSPinnedRegions, "5"}, {kNpGSMaxDirSize, "-1"}}, "old row");
  NORQParamsInfo t = getNORQParamsInfo(vu->getTree());
  EXPECT_EQ(t.tsLogSize, -1);
  EXPECT_EQ(t.tsFixedPriority, -1);
  EXPECT_EQ(t.tsPinnedRegions, 5u);

  // A tuning change writes Variety with its values: an explicit 0 then stays 0.
  AttrList set(&b);
  set.u32(kNpVariety, 1).i32(kNpTSLogSize, 0).i32(kNpTSFixedPriority, -1).u32(kNpTSPinnedRegions, 0);
  vu->chgClass(kObjNORQParameters, set.data(), set.size(), nullptr);
  commit(vu, {vu});
  expect(read(vu, kNORQParamsClassTable, norqParamsPersClassAttrs, kNpCount), norqParamsPersClassAttrs,
         {{kNpVariety, "1"}, {kNpTSLogSize, "0"}, {kNpTSPinnedRegions, "0"}}, "written row");
  EXPECT_EQ(getNORQParamsInfo(vu->getTree()).tsLogSize, 0);
}

}  // namespace
