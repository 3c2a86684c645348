// The reader of class action answers: the node that answered and the result,
// and answers whose fields do not fit refused.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/kz_mc/mc_rsrc_calls.h"
#include "tests/platform/kz_mc/rsrc_calls/class_action_records.h"

namespace {

// Feeds hand-built records to kzmc::decode_class_action and checks both outcomes. Good records
// become one array in record order, which a single mc_free_response releases, while a record with
// a field out of bounds makes the call return false. Both tests start from classaction::answer.
TEST(McClassAction, AnswersGiveTheirNodeWhenTheDaemonNamesItAndTheirResult) {
  void* out = nullptr;
  std::uint32_t n = 0;
  ASSERT_TRUE(kzmc::decode_class_action({classaction::answer("node2"), classaction::answer(nullptr)}, &out, &n));
  ASSERT_EQ(n, 2u);
  auto* r = static_cast<mc_class_action_rsp_3_t*>(out);
  EXPECT_STREQ(r[0].mc_node_name, "node2");
  // The second record holds tavp::kAbsent as its node offset, which must come out as null, not as
  // an empty string.
  EXPECT_EQ(r[1].mc_node_name, nullptr);
  EXPECT_STREQ(r[1].mc_class_name, "ZEQ.TestScript");
  ASSERT_EQ(r[0].mc_count, 1u);
  ASSERT_NE(r[0].mc_data, nullptr);
  ASSERT_EQ(r[0].mc_data->count, 1u);
  EXPECT_EQ(r[0].mc_data->elements[0].type, static_cast<std::uint32_t>(KZ_INT32));
  // The 7 lies 16 bytes into the 24-byte value area, behind the count at 0 and the type at 8.
  EXPECT_EQ(r[0].mc_data->elements[0].value.val_int32, 7);
  EXPECT_EQ(r[0].mc_peer_domain_name, nullptr);
  mc_free_response(out);
}

TEST(McClassAction, AnswersWhoseFieldsDoNotFitAreRefused) {
  struct Case {
    const char* what;
    std::size_t off;
    std::uint32_t value;
  } cases[] = {
      {"a node name outside the record", tavp::kAnsActionNode, 0x7FFFFFF0},
      {"a result outside the value area", tavp::kAnsActionValue, 0x7FFFFFF0},
      {"a value area outside the record", tavp::kOffRspRmdataLen, 0x7FFFFFF0},
  };
  for (const Case& c : cases) {
    // Built anew for each case, so an earlier overwritten field cannot cause the next refusal.
    answers::Bytes b = classaction::answer("node2");
    std::memcpy(b.data() + c.off, &c.value, 4);
    void* out = nullptr;
    std::uint32_t n = 0;
    EXPECT_FALSE(kzmc::decode_class_action({b}, &out, &n)) << c.what;
  }
  answers::Bytes b = classaction::answer("node2");
  b.resize(40);
  void* out = nullptr;
  std::uint32_t n = 0;
  EXPECT_FALSE(kzmc::decode_class_action({b}, &out, &n)) << "a record shorter than the common part";
}

}  // namespace
