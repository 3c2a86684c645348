// The managed node's side of its management servers, inside: its class
// definition agrees with the tables the manager checks requests by, the
// request it sends has the unsigned form with the pairs the server stores
// (27 the server's name here, 44 the node's address towards it), and the
// server's answer is read only as far as its types hold.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/mgmtsvr/mgmtsvr_defs.h"
#include "platform/mgmtsvr/server_request.h"
#include "tests/support/class_table_check.h"

namespace {

using namespace mgmtsvr;

TEST(MgmtSvrClass, TheClassSourceAgreesWithTheTables) {
  rmtesting::expect_sources({{"src/platform/mgmtsvr/ZEQ.ManagementServer.def.in", &classDef}});
}

TEST(MgmtSvrRequest, TheUnsignedFormWithTheServersNameAndTheNodesAddress) {
  NodeRequest req{"ms1", "node2", 0x42, {1, 2, 3}, {"10.0.0.2"}};
  RequestData data(req);
  const kz_structured_data_t* sd = data.get();
  ASSERT_EQ(sd->count, 10u);
  const kz_sd_element_t* e = sd->elements;
  EXPECT_EQ(e[0].type, KZ_UINT32);
  EXPECT_EQ(e[0].value.val_uint32, 1u) << "the unsigned form whose answer names the server";
  EXPECT_EQ(e[1].type, KZ_BINARY_PTR);
  EXPECT_EQ(e[1].value.ptr_binary->length, 0u);
  EXPECT_STREQ(e[2].value.ptr_char, "node2");
  EXPECT_EQ(e[3].value.val_uint64, 0x42u);
  EXPECT_STREQ(e[4].value.ptr_char, "");
  ASSERT_EQ(e[5].value.ptr_binary->length, 3u);
  EXPECT_EQ(e[5].value.ptr_binary->data[2], 3);
  EXPECT_EQ(e[6].value.val_int32, 27);
  EXPECT_STREQ(e[7].value.ptr_char, "ms1");
  EXPECT_EQ(e[8].value.val_int32, 44);
  ASSERT_EQ(e[9].type, KZ_CHAR_PTR_ARRAY);
  ASSERT_EQ(e[9].value.ptr_array->count, 1u);
  EXPECT_STREQ(e[9].value.ptr_array->elements[0].ptr_char, "10.0.0.2");
}

// An answer of `count` elements: digest, id, key.
struct Answer {
  std::vector<unsigned char> sd, key;
  Answer(unsigned count, std::uint32_t idType, std::uint64_t id, std::uint32_t keyType, unsigned keyLength)
      : sd(KZ_SD_SIZE(count)), key(KZ_BINARY_SIZE(keyLength)) {
    auto* s = reinterpret_cast<kz_structured_data_t*>(sd.data());
    s->count = count;
    auto* k = reinterpret_cast<kz_binary_t*>(key.data());
    k->length = keyLength;
    std::memset(k->data, 7, keyLength);
    if (count > 1) {
      s->elements[1].type = idType;
      s->elements[1].value.val_uint64 = id;
    }
    if (count > 2) {
      s->elements[2].type = keyType;
      s->elements[2].value.ptr_binary = k;
    }
  }
  const kz_structured_data_t* get() const { return reinterpret_cast<const kz_structured_data_t*>(sd.data()); }
};

std::string text(cu_error_t* e) {
  char* m = nullptr;
  std::string s = e && cu_get_errmsg_1(e, &m) == 0 && m ? m : "";
  cu_rel_errmsg_1(m);
  cu_rel_error_1(e);
  return s;
}

TEST(MgmtSvrAnswer, ReadOnlyAsFarAsItsTypesHold) {
  ServerAnswer a;
  ASSERT_EQ(read_answer(Answer(11, KZ_UINT64, 0x77, KZ_BINARY_PTR, 5).get(), "ms1", &a), nullptr);
  EXPECT_EQ(a.serverId, 0x77u);
  EXPECT_EQ(a.serverKey, std::vector<std::uint8_t>(5, 7));
  struct Case {
    const char* what;
    Answer answer;
  } cases[] = {
      {"too few elements", Answer(2, KZ_UINT64, 0x77, KZ_BINARY_PTR, 5)},
      {"an id of another type", Answer(3, KZ_UINT32, 0x77, KZ_BINARY_PTR, 5)},
      {"node id 0", Answer(3, KZ_UINT64, 0, KZ_BINARY_PTR, 5)},
      {"a key of another type", Answer(3, KZ_UINT64, 0x77, KZ_CHAR_PTR, 5)},
      {"an empty key", Answer(3, KZ_UINT64, 0x77, KZ_BINARY_PTR, 0)},
  };
  for (const Case& c : cases) {
    ServerAnswer b;
    std::string t = text(read_answer(c.answer.get(), "ms1", &b));
    EXPECT_NE(t.find("2664-015 The answer of the management server ms1 cannot be used"), std::string::npos)
        << c.what << ": " << t;
    EXPECT_EQ(b.serverId, 0u) << c.what;
  }
  EXPECT_NE(text(read_answer(nullptr, "ms1", &a)).find("2664-015"), std::string::npos);
}

}  // namespace
