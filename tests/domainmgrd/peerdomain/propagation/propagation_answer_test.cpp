// Another node's answer to PropagateConfig reaches the propagation table as
// one step. The session library hands the answer over one element at a
// time; the driver evaluates the table meanwhile. Had the header's newer
// version been merged alone, every row would be stale until the node rows
// came: an evaluation then counts no active node, ends the run complete at
// version 0, and this node comes online on its old configuration.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "domainmgrd/peerdomain/propagation/propagation.h"
#include "domainmgrd/peerdomain/propagation/propagation_remote.h"
#include "platform/norq_rmf/rm_values.h"

namespace {

using namespace dmg;

constexpr std::uint64_t kLocal = 0x1111, kNode2 = 0x2222, kNode3 = 0x3333;

void feed(RemotePropagationThread& t, kz_structured_data_t* sd) {
  mc_class_action_rsp_3_t rsp{};
  rsp.mc_data = sd;
  rsp.mc_count = 1;
  TAVACClassActionResponseV1 r(&rsp);
  t.handleCallback(&r);
  std::free(sd);
}

kz_structured_data_t* header(std::uint64_t node, std::uint64_t version) {
  return norq_rmf::RMMakeSdImm(3, KZ_UINT32, 1u, KZ_UINT64, node, KZ_UINT64, version);
}

kz_structured_data_t* row(std::uint64_t node, std::uint64_t version, const char* addr) {
  return norq_rmf::RMMakeSdImm(6, KZ_UINT32, 2u, KZ_UINT64, node, KZ_UINT64, version, KZ_UINT32, 0u, KZ_UINT32, 1u,
                               KZ_CHAR_PTR, addr);
}

// This node at version 5 and two others not yet asked.
struct Table {
  Propagation p{nullptr, kLocal};
  Table() {
    p.setLatestVersion(5);
    p.lock();
    p.updateNodeConfig(kLocal, 5, 0, false, {"10.0.0.1"});
    p.updateNodeConfig(kNode2, 0, 0, false, {"10.0.0.2"});
    p.updateNodeConfig(kNode3, 0, 0, false, {"10.0.0.3"});
    p.unlock();
  }
  PropagTableEntry* at(std::uint64_t n) { return p.findRow(n); }
  bool stale(std::uint64_t n) { return (at(n)->flags & PROPAG_FLAG_STALE) != 0; }
};

TEST(PropagationAnswer, ANewerVersionAndTheRowsThatConfirmItAreMergedTogether) {
  Table t;
  PropagTableEntry* asked = t.at(kNode2);
  asked->state = PROPAG_IN_PROGRESS;
  RemotePropagationThread th;
  th.setParms(&t.p, asked, 0);
  feed(th, header(kNode2, 9));
  feed(th, row(kNode2, 9, "10.0.1.2"));
  feed(th, norq_rmf::RMMakeSdImm(2, KZ_UINT32, 2u, KZ_UINT64, kNode3));  // a row cut short
  feed(th, row(kNode3, 9, "10.0.1.3"));

  // What an evaluation sees while the answer is still coming in.
  EXPECT_EQ(t.p.getLatestVersion(), 5u) << "the newer version was taken before its rows";
  for (std::uint64_t n : {kLocal, kNode2, kNode3}) EXPECT_FALSE(t.stale(n)) << std::hex << n;
  EXPECT_EQ(asked->state.load(), PROPAG_IN_PROGRESS);

  th.mergeAnswer();
  EXPECT_EQ(t.p.getLatestVersion(), 9u);
  EXPECT_EQ(asked->state.load(), PROPAG_FINISHED);
  EXPECT_TRUE(t.stale(kLocal)) << "the answer does not confirm this node's row";
  for (std::uint64_t n : {kNode2, kNode3}) {
    EXPECT_FALSE(t.stale(n)) << std::hex << n;
    EXPECT_EQ(t.at(n)->configVersion, 9u) << std::hex << n;
  }
  EXPECT_EQ(t.at(kNode3)->addrs, std::vector<std::string>{"10.0.1.3"}) << "a newer answer brings the addresses";
  cu_error_t* all = t.p.getCompositeError(nullptr, 15, "start");
  char* text = nullptr;
  std::string msg = all && cu_get_errmsg_1(all, &text) == 0 && text ? text : "";
  cu_rel_errmsg_1(text);
  cu_rel_error_1(all);
  EXPECT_NE(msg.find("2222: 2632-025"), std::string::npos) << msg;
}

TEST(PropagationAnswer, RowsBeforeTheHeaderOrOfAnOlderVersionKeepTheirAddresses) {
  struct Case {
    const char* what;
    bool rowFirst;
    std::uint64_t headerVersion;
  } cases[] = {
      {"a row before a newer header", true, 9},
      {"a header no newer than the latest version", false, 5},
  };
  for (const Case& c : cases) {
    Table t;
    RemotePropagationThread th;
    th.setParms(&t.p, t.at(kNode2), 0);
    if (!c.rowFirst) feed(th, header(kNode2, c.headerVersion));
    feed(th, row(kNode3, 7, "10.0.1.3"));
    if (c.rowFirst) feed(th, header(kNode2, c.headerVersion));
    th.mergeAnswer();
    EXPECT_EQ(t.at(kNode3)->configVersion, 7u) << c.what;
    EXPECT_EQ(t.at(kNode3)->addrs, std::vector<std::string>{"10.0.0.3"}) << c.what;
  }
}

}  // namespace
