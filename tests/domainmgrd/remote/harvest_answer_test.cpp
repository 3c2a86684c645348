// A node's answers to Harvest, InitConfig and RemoveConfig as this node keeps
// them: the interface it was reached through marked and first (unless the
// node calls it a bond slave), bonded, no-automatic and virtual interfaces
// kept out of heartbeating, an empty key taken as none; an InitConfig error
// disables the target, a RemoveConfig error leaves it seeded and enabled; two
// harvested nodes compared by id and addresses; a key query's answers; the
// RemoveConfig fan-out's choice of nodes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "domainmgrd/records/value_block.h"
#include "domainmgrd/remote/domain_targets.h"
#include "domainmgrd/remote/harvest_ops.h"

namespace {

using namespace dmg;

void answer(HarvestInfo& h, const char* action, kz_structured_data_t* sd, std::uint32_t errnum = 0) {
  TAVACInvokeClassActionRequestV1 req("ZEQ.PeerDomain", action, nullptr, 0, static_cast<kz_structured_data_t*>(nullptr));
  h.setRequest(&req);
  mc_class_action_rsp_3_t rsp{};
  rsp.mc_data = sd;
  rsp.mc_count = sd ? 1 : 0;
  rsp.mc_error.mc_errnum = errnum;
  TAVACClassActionResponseV1 r(&rsp);
  EXPECT_EQ(h.handleCallback(&r), 0);
  h.setRequest(nullptr);
}

kz_structured_data_t* interface_record(ValueBlock& b, const char* name, const char* ip, std::uint32_t flags,
                                       unsigned count = 10) {
  kz_structured_data_t* sd = b.sd(count);
  kz_resource_handle_t rh{};
  rh.id1 = 7;
  const kz_data_type_t types[] = {KZ_UINT32, KZ_CHAR_PTR, KZ_CHAR_PTR, KZ_CHAR_PTR, KZ_UINT64,
                                  KZ_RSRC_HANDLE_PTR, KZ_UINT32, KZ_CHAR_PTR, KZ_CHAR_PTR, KZ_UINT32};
  for (unsigned i = 0; i < 10; ++i) sd->elements[i].type = types[i];
  sd->elements[0].value.val_uint32 = 1;
  sd->elements[1].value.ptr_char = b.text(name);
  sd->elements[2].value.ptr_char = b.text(ip);
  sd->elements[3].value.ptr_char = b.text("255.255.255.0");
  sd->elements[4].value.val_uint64 = 0x22;
  sd->elements[5].value.ptr_rsrc_handle = b.handle(rh);
  sd->elements[6].value.val_uint32 = 1;
  sd->elements[7].value.ptr_char = b.text("");
  sd->elements[8].value.ptr_char = b.text(name);
  sd->elements[9].value.val_uint32 = flags;
  return sd;
}

// The interfaces keep the order the node sent them in, the one carrying
// the contact address included (its mark is its heartbeat word's top bit).
TEST(HarvestAnswer, InterfacesTakeTheirHeartbeatWordInTheOrderSent) {
  struct Case {
    const char* what;
    const char* name;
    const char* ip;
    std::uint32_t nodeFlags;
    std::uint32_t word;
  } cases[] = {
      {"another address", "eth1", "10.0.2.2", 0, kHbRequested},
      {"the contact address", "eth0", "10.0.1.2", 0, kHbRequested | 0x80000000u},
      {"the contact address on a bond slave", "eth0", "10.0.1.2", kHbBondSlave, kHbBondSlave},
      {"no automatic group", "eth2", "10.0.3.2", kHbNoAuto, kHbNoAuto},
      {"a virtual interface", "dummy0", "10.0.4.2", 0, kHbNoAuto},
  };
  for (const Case& c : cases) {
    HarvestInfo h("node2");
    h.addIpAddr("10.0.1.2", 0);
    ValueBlock b;
    answer(h, "Harvest", interface_record(b, "eth9", "10.0.9.2", 0));
    answer(h, "Harvest", interface_record(b, c.name, c.ip, c.nodeFlags));
    ASSERT_EQ(h.interfaces().size(), 2u) << c.what;
    const NetIfInfo& i = h.interfaces().back();
    EXPECT_EQ(i.ipAddr, c.ip) << c.what;
    EXPECT_EQ(i.heartbeatActive, c.word) << c.what;
    EXPECT_EQ(i.subnetId, std::string(c.ip).substr(0, std::string(c.ip).rfind('.')) + ".0") << c.what;
    EXPECT_TRUE(h.hasBeenHarvested()) << c.what;
  }
}

// A node's switch-adapter data are kept as it sent them whenever their types
// are right, a LID of -1 included; wrong types leave the defaults.
TEST(HarvestAnswer, SwitchAdapterDataAreTakenWhenTheirTypesMatch) {
  struct Case {
    const char* what;
    kz_data_type_t lidType;
    std::int32_t lid;
    std::uint32_t wantType;
    std::int32_t wantLid;
    std::uint32_t wantNet;
  } cases[] = {
      {"a LID", KZ_INT32, 5, 3, 5, 77},
      {"no LID", KZ_INT32, -1, 3, -1, 77},
      {"a LID of the wrong type", KZ_UINT32, 5, 0, -1, 0},
  };
  for (const Case& c : cases) {
    HarvestInfo h("node2");
    ValueBlock b;
    kz_structured_data_t* sd = interface_record(b, "sn0", "10.0.5.2", 0, 13);
    sd->elements[10].type = KZ_UINT32;
    sd->elements[10].value.val_uint32 = 3;
    sd->elements[11].type = c.lidType;
    if (c.lidType == KZ_INT32)
      sd->elements[11].value.val_int32 = c.lid;
    else
      sd->elements[11].value.val_uint32 = static_cast<std::uint32_t>(c.lid);
    sd->elements[12].type = KZ_UINT32;
    sd->elements[12].value.val_uint32 = 77;
    answer(h, "Harvest", sd);
    ASSERT_EQ(h.interfaces().size(), 1u) << c.what;
    const NetIfInfo& i = h.interfaces().front();
    EXPECT_EQ(i.adapterType, c.wantType) << c.what;
    EXPECT_EQ(i.adapterLID, c.wantLid) << c.what;
    EXPECT_EQ(i.adapterNetworkID, c.wantNet) << c.what;
  }
}

TEST(HarvestAnswer, AnEmptyKeyIsNoneAndAnErrorDisablesOnlyWhereItShould) {
  {
    HarvestInfo h("node2");
    ValueBlock b;
    kz_resource_handle_t rh{};
    rh.id1 = 9;
    kz_structured_data_t* sd = b.sd(6);
    const kz_data_type_t types[] = {KZ_UINT32, KZ_UINT64, KZ_RSRC_HANDLE_PTR, KZ_CHAR_PTR, KZ_BINARY_PTR, KZ_UINT32};
    for (unsigned i = 0; i < 6; ++i) sd->elements[i].type = types[i];
    sd->elements[0].value.val_uint32 = 2;
    sd->elements[1].value.val_uint64 = 0x5D00000000000002ull;
    sd->elements[2].value.ptr_rsrc_handle = b.handle(rh);
    sd->elements[3].value.ptr_char = b.text("2.3.4.0");
    sd->elements[4].value.ptr_binary = b.binary("", 0);
    sd->elements[5].value.val_uint32 = 0;
    answer(h, "Harvest", sd);
    EXPECT_EQ(h.getNodeId(), 0x5D00000000000002ull);
    EXPECT_EQ(h.getResourceHandle().id1, 9u);
    EXPECT_EQ(h.getNORQVersion(), "2.3.4.0");
    EXPECT_TRUE(h.getPublicKey().empty());
    EXPECT_FALSE(h.getDomainExist());
    EXPECT_EQ(h.getState(), TGT_DONE);
  }
  {  // RemoveConfig refused: still seeded, still enabled, failing this run.
    HarvestInfo h("node2");
    h.hasBeenSeeded(true);
    answer(h, "RemoveConfig", nullptr, 0x18000);
    EXPECT_TRUE(h.hasBeenSeeded());
    EXPECT_TRUE(h.isEnabled());
    EXPECT_EQ(h.getState(), TGT_FAILING);
    answer(h, "RemoveConfig", nullptr);
    EXPECT_FALSE(h.hasBeenSeeded());
  }
  {  // InitConfig refused: not seeded and left out of later runs.
    HarvestInfo h("node2");
    answer(h, "InitConfig", nullptr, 0x18000);
    EXPECT_FALSE(h.hasBeenSeeded());
    EXPECT_FALSE(h.isEnabled());
    EXPECT_EQ(h.getActionErrorCode(), 0x18000u);
  }
  {  // Harvest refused: not harvested and disabled.
    HarvestInfo h("node2");
    answer(h, "Harvest", nullptr, 0x18000);
    EXPECT_FALSE(h.hasBeenHarvested());
    EXPECT_FALSE(h.isEnabled());
  }
}

TEST(HarvestAnswer, NodesCompareByIdThenAddresses) {
  auto node = [](std::uint64_t id, std::vector<const char*> ips) {
    auto h = std::make_unique<HarvestInfo>("n");
    h->setNodeId(id);
    for (const char* ip : ips) {
      NetIfInfo i;
      i.name = "eth";
      i.ipAddr = ip;
      i.subnetMask = "255.255.255.0";
      h->addNetworkInterface(i, 0);
    }
    return h;
  };
  auto a = node(1, {"10.0.1.1", "10.0.2.1", "10.0.3.1"});
  EXPECT_EQ(a->compare(*node(1, {"10.0.3.1", "10.0.1.1", "10.0.2.1"})), 1) << "the same node named twice";
  EXPECT_EQ(a->compare(*node(1, {"10.0.1.1", "10.0.2.1"})), -1);
  EXPECT_EQ(a->compare(*node(1, {"10.0.1.1", "10.0.2.1", "10.0.4.1"})), -1);
  EXPECT_EQ(a->compare(*node(2, {"10.0.9.2", "10.0.3.1"})), 102) << "this node's third interface";
  EXPECT_EQ(a->compare(*node(2, {"10.0.1.2", "10.0.2.2"})), 0);
}

// The host key as a node's key query answers it, one answer per resource of
// the class: the last usable key stands; an answer whose first attribute is
// not the key, or a key of no bytes, leaves what was taken; an error answer
// fails the query with the node's error number.
TEST(HarvestAnswer, AKeyQueryTakesTheKeyEachAnswerCarries) {
  struct Answer {
    const char* attr;
    const char* key;
    std::uint32_t errnum;
  };
  struct Case {
    const char* what;
    std::vector<Answer> answers;
    const char* key;
    TgtState state;
  } cases[] = {
      {"one key", {{"PublicKeyBinary", "k1", 0}}, "k1", TGT_DONE},
      {"two resources", {{"PublicKeyBinary", "k1", 0}, {"PublicKeyBinary", "k2", 0}}, "k2", TGT_DONE},
      {"an empty key after one", {{"PublicKeyBinary", "k1", 0}, {"PublicKeyBinary", "", 0}}, "k1", TGT_DONE},
      {"another attribute", {{"NodeNameList", "k1", 0}}, "", TGT_DONE},
      {"an error", {{"PublicKeyBinary", "k1", 0x18000}}, "", TGT_FAILING},
  };
  for (const Case& c : cases) {
    HarvestKey k("node2", 0);
    norq_rmf::RMErrorList errors(8);
    for (const Answer& a : c.answers) {
      ValueBlock b;
      mc_attribute_t attr{};
      attr.mc_at_name = b.text(a.attr);
      attr.mc_at_dtype = KZ_BINARY_PTR;
      attr.mc_at_value.ptr_binary = b.binary(a.key, std::strlen(a.key));
      mc_query_rsp_t rsp{};
      rsp.mc_error.mc_errnum = a.errnum;
      rsp.mc_attrs = &attr;
      rsp.mc_attr_count = 1;
      TAVACQueryResourcesResponseV1 r(&rsp);
      EXPECT_EQ(k.handleCallback(&r), 0) << c.what;
    }
    EXPECT_EQ(k.getPubKey(), c.key) << c.what;
    EXPECT_EQ(k.getState(), c.state) << c.what;
    if (c.state == TGT_FAILING) {
      EXPECT_EQ(k.getActionErrorCode(), 0x18000u) << c.what;
    }
  }
}

// RemoveConfig asks only the nodes it was given that took the configuration:
// one its caller left out stays out, one never seeded is left out too, and a
// run of only such targets contacts no node.
TEST(HarvestAnswer, RemoveConfigAsksOnlyTheSeededTargetsItWasGiven) {
  TAVTargetVector v;
  const char* a1[] = {"192.0.2.1"};
  const char* a2[] = {"192.0.2.2"};
  auto* leftOut = new HarvestInfo("node1");
  leftOut->addIpAddr(a1[0], 0);
  leftOut->hasBeenSeeded(true);
  leftOut->disable();
  auto* unseeded = new HarvestInfo("node2");
  unseeded->addIpAddr(a2[0], 0);
  v.addTarget(leftOut);
  v.addTarget(unseeded);
  kz_resource_handle_t rh{};
  removeConfigRemoteNodes("d", rh, &v);
  for (unsigned i = 0; i < 2; ++i) {
    TAVTargetInfo* t = v.getTargetByIndex(i);
    EXPECT_FALSE(t->isEnabled()) << t->getName();
    EXPECT_EQ(t->getState(), TGT_DONE) << t->getName();
  }
  EXPECT_EQ(v.getNumErrors(), 0u);
  EXPECT_TRUE(leftOut->hasBeenSeeded());
}

// A name from an add or a definition that could not stand in the trusted
// host list, a topology line or a selection text fails as that host alone,
// as a name that does not resolve; the others stay targets.
TEST(PrepTargets, ANameThatCouldNameNoHostFailsAsThatHostAlone) {
  const std::vector<std::string> bad{"", "two words", "tab\there", "line\nbreak", "a/b", std::string(256, 'n')};
  TAVTargetVector v;
  v.addTarget(new HarvestInfo("127.0.0.1"));
  for (const std::string& n : bad) v.addTarget(new HarvestInfo(n.c_str()));
  prepTargets(&v, 0);
  ASSERT_EQ(v.getNumTargets(), 1);
  EXPECT_STREQ(v.getTargetByIndex(0)->getName(), "127.0.0.1");
  ASSERT_EQ(v.getNumErrors(), bad.size());
  for (unsigned i = 0; i < bad.size(); ++i) {
    std::string key;
    cu_error_t* e = v.getError(i, &key);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(key, bad[i]);
    EXPECT_EQ(e->cu_msg_num, 43) << key;
    cu_rel_error_1(e);
  }
}

}  // namespace
