// The answers of attribute reads over a class's rows: a resource's ids in
// request order, as often as asked, with a value a class may adjust (the
// interfaces' heartbeat word shows its client half); a class id asked twice
// refused the second time with 2632-002 where the class asks for it; and a
// class whose values exist only in a domain answering a node in none with
// 2632-012.
#include "domainmgrd/records/class_row.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "domainmgrd/records/domain_tables.h"
#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf/rm_tree.h"
#include "tests/platform/kz_cu/temp_dir.h"

namespace {

using namespace dmg;

// What a read answered, in order: "id=value" or "id:error text".
struct Answers : norq_rmf2v::RMAttributeValueResponse {
  Answers() : RMAttributeValueResponse(norq_rmf2v::RMRequestContext{}) {}
  std::vector<std::string> got;
  bool completed = false;
  void AttributeValueResponse(const rm_attribute_value* v, unsigned n) override {
    for (unsigned i = 0; i < n; ++i) {
      std::string t = std::to_string(v[i].rm_attribute_id) + "=";
      if (v[i].rm_data_type == KZ_CHAR_PTR) t += v[i].rm_value.ptr_char ? v[i].rm_value.ptr_char : "";
      else if (v[i].rm_data_type == KZ_UINT32) t += std::to_string(v[i].rm_value.val_uint32);
      else if (v[i].rm_data_type == KZ_RSRC_HANDLE_PTR) t += std::to_string(v[i].rm_value.ptr_rsrc_handle->id1);
      got.push_back(t);
    }
  }
  void AttributeValueErrorResponse(rm_attribute_id_t id, const cu_error_t* e) override {
    got.push_back(std::to_string(id) + ":" + std::string(e && e->cu_msg_default ? e->cu_msg_default : "").substr(0, 8));
  }
  void ResponseComplete() override { completed = true; }
};

TEST(ResourceRowRead, EveryIdAsOftenAsAskedInRequestOrder) {
  kz::test::TempDir dir;
  norq_rmf::RMTree tree(dir.path().c_str());
  norq_rmf::RMTable* t = norq_rmf::RMCreateResourceTable(&tree, kNetIfTable, netIfPersResAttrs, kNiCount,
                                                         "ResourceHandle", nullptr, 0);
  kz_resource_handle_t h{};
  h.header = 0x4020;
  h.id1 = 7;
  kz_value_t vh{}, vn{}, vb{};
  vh.ptr_rsrc_handle = &h;
  vn.ptr_char = const_cast<char*>("eth1");
  vb.val_uint32 = 0x80000001u;
  const char* names[] = {"ResourceHandle", "Name", "HeartbeatActive"};
  const kz_value_t* values[] = {&vh, &vn, &vb};
  t->addRow(names, values, nullptr, 3);

  Answers a;
  rm_attribute_id_t ids[] = {kNiHeartbeatActive, kNiName, 99, kNiHeartbeatActive, kNiResourceHandle};
  answerResourceRowRead(
      &a, t, &h, netIfPersResAttrs, ids, 5, [](int id) { return id >= 0 && id < kNiCount ? 0 : RM_CERR_NO_ATTRIBUTE; },
      kNiResourceHandle,
      [](rm_attribute_value& v) {
        if (v.rm_attribute_id == kNiHeartbeatActive) v.rm_value.val_uint32 &= 0xFFFFu;
      },
      "test");
  EXPECT_TRUE(a.completed);
  ASSERT_EQ(a.got.size(), 5u) << ::testing::PrintToString(a.got);
  EXPECT_EQ(a.got[0].substr(0, 3), "99:") << "the refused id first, as the checks run";
  EXPECT_EQ(a.got[1], std::to_string(kNiHeartbeatActive) + "=1");
  EXPECT_EQ(a.got[2], std::to_string(kNiName) + "=eth1");
  EXPECT_EQ(a.got[3], std::to_string(kNiHeartbeatActive) + "=1");
  EXPECT_EQ(a.got[4], std::to_string(kNiResourceHandle) + "=7");

  // A handle without a row: an error for the ids read, the response ended.
  Answers none;
  kz_resource_handle_t gone = h;
  gone.id1 = 8;
  answerResourceRowRead(
      &none, t, &gone, netIfPersResAttrs, ids, 2, [](int) { return 0; }, kNiResourceHandle, {}, "test");
  EXPECT_TRUE(none.completed);
  ASSERT_EQ(none.got.size(), 2u) << ::testing::PrintToString(none.got);
  for (const std::string& g : none.got) EXPECT_NE(g.find(':'), std::string::npos) << g;

  // The failed read answers the ids it read, each as often as asked, and
  // not again the one refused before it.
  Answers mixed;
  rm_attribute_id_t some[] = {99, kNiName, kNiName};
  answerResourceRowRead(
      &mixed, t, &gone, netIfPersResAttrs, some, 3,
      [](int id) { return id >= 0 && id < kNiCount ? 0 : RM_CERR_NO_ATTRIBUTE; }, kNiResourceHandle, {}, "test");
  EXPECT_TRUE(mixed.completed);
  ASSERT_EQ(mixed.got.size(), 3u) << ::testing::PrintToString(mixed.got);
  EXPECT_EQ(mixed.got[0].substr(0, 3), "99:");
  EXPECT_EQ(mixed.got[1].substr(0, 2), std::to_string(kNiName) + ":");
  EXPECT_EQ(mixed.got[2].substr(0, 2), std::to_string(kNiName) + ":");
  tree.closeTable(t);
}

TEST(ClassRowRead, AnIdAskedTwiceAndANodeInNoDomain) {
  kz::test::TempDir dir;
  norq_rmf::RMTree tree(dir.path().c_str());
  norq_rmf::RMTable* t = norq_rmf::RMCreateClassTable(&tree, kNetIfClassTable, netIfPersClassAttrs, kNicCount,
                                                      "Variety");
  rm_attribute_id_t twice[] = {0, 0, 5};
  Answers once;
  answerClassRowRead(&once, t, netIfPersClassAttrs, kNicCount, twice, 3);
  EXPECT_EQ(once.got.size(), 2u) << "without a name for the repetition it is answered once\n"
                                 << ::testing::PrintToString(once.got);
  Answers refused;
  answerClassRowRead(&refused, t, netIfPersClassAttrs, kNicCount, twice, 3, {}, "test");
  EXPECT_TRUE(refused.completed);
  EXPECT_EQ(std::count(refused.got.begin(), refused.got.end(), "0:2632-002"), 1) << ::testing::PrintToString(refused.got);
  EXPECT_EQ(std::count_if(refused.got.begin(), refused.got.end(), [](const std::string& g) { return g.rfind("0=", 0) == 0; }),
            1)
      << ::testing::PrintToString(refused.got);

  Answers offline;
  answerClassReadWithoutDomain(&offline, netIfPersClassAttrs, kNicCount, twice, 3, "test");
  EXPECT_TRUE(offline.completed);
  EXPECT_EQ(offline.got, (std::vector<std::string>{"0:2632-012", "0:2632-002", "5:" + offline.got[2].substr(2)}));
  EXPECT_NE(offline.got[2], "5:2632-012");
  tree.closeTable(t);
}

}  // namespace
