// The managed node's side of its management servers, inside: its class
// definition agrees with the tables the manager checks requests by, the
// request it sends has the unsigned form with the pairs the server stores
// (27 the server's name here, 44 the node's address towards it), the
// server's answer is read only as far as its types hold, and what the node
// keeps of a server that took it is taken out again, key included, when a
// later step fails.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "hostauth/keyfile/host_key_gen.h"
#include "hostauth/thl/thl_store.h"
#include "hostauth/token/host_token.h"
#include "platform/mgmtsvr/mgmtsvr_defs.h"
#include "platform/mgmtsvr/mgmtsvr_messages.h"
#include "platform/mgmtsvr/node_setup.h"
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

// The server's refusal of a node it does not let in names the command that
// lets it in there: a change where the server has the node already (its
// answer says so), a define where it has not.
// The refusal does not say whether the server keeps the node's record, so
// the answer names the define and, for a kept record, the change.
TEST(MgmtSvrAnswer, ARefusalNamesTheCommandsForANewAndAKeptRecord) {
  NodeRequest req{"ms1", "nw3", 0x42, {1}, {}};
  const std::string refused = "2655-043 The management server is not authorized to accept the manage request from node nw3. \n";
  std::string t = text(server_refusal(refused.c_str(), req));
  EXPECT_EQ(t.rfind("2664-014 The management server ms1 does not take requests from this node (nw3) yet: on ms1, "
                    "allow it with resmake-api 'ZEQ.ManagedNode::Hostname::nw3::AllowManageRequest::1' "
                    "(reschange-api -s 'ZEQ.ManagedNode::Hostname==\"nw3\"::AllowManageRequest::1' when it keeps a "
                    "record of this node), then define this resource again.",
                    0),
            0u)
      << t;
  EXPECT_NE(text(server_refusal("2655-038 something else\n", req)).find("2664-013"), std::string::npos);
}

// A node's trusted host list, ACL file and table of its servers in a
// directory of the test's own; no controller answers there, so the daemon's
// refreshes fail and the table is written in place, as while the daemon is down.
class KeepServer : public ::testing::Test {
 protected:
  void SetUp() override {
    char t[] = "/tmp/mgmtsvr_keep_XXXXXX";
    ASSERT_NE(::mkdtemp(t), nullptr);
    dir_ = t;
    for (const char* d : {"cfg", "lck", "opctl"}) std::filesystem::create_directories(dir_ + "/" + d);
    std::ofstream(dir_ + "/thl").close();
    std::ofstream(dir_ + "/cfg/kztav.acls") << "DEFAULT\n   root@LOCALHOST * rw\n";
    for (const auto& [k, v] : std::vector<std::pair<std::string, std::string>>{
             {"DIZUR_TESTING_THL_FILE", dir_ + "/thl"},
             {"KZ_TAV_VAR_DIR", dir_},
             {"KZ_CFG_DIR", dir_ + "/cfg"},
             {"OPCTL_SOCKET_DIR", dir_ + "/opctl"},
             {"OPCTL_STATE_DIR", dir_ + "/opctl"}})
      ::setenv(k.c_str(), v.c_str(), 1);
  }
  void TearDown() override {
    for (const char* k : {"DIZUR_TESTING_THL_FILE", "KZ_TAV_VAR_DIR", "KZ_CFG_DIR", "OPCTL_SOCKET_DIR", "OPCTL_STATE_DIR"})
      ::unsetenv(k);
    std::filesystem::remove_all(dir_);
  }
  // The key the list holds for `host` ("" when none).
  static std::string listed(const char* host) {
    sec_buffer_t t = nullptr;
    if (sec_get_host_token(host, &t) != 0 || !t) return "";
    std::string k(static_cast<const char*>(t->value), static_cast<std::size_t>(t->length));
    sec_release_host_token(&t);
    return k;
  }
  std::string acl() const {
    std::ifstream f(dir_ + "/cfg/kztav.acls");
    return std::string(std::istreambuf_iterator<char>(f), {});
  }
  std::string dir_;
};

TEST_F(KeepServer, AStepThatFailsTakesOutWhatTheStepsBeforeItAddedAndAKeyTrustedBeforeStays) {
  constexpr std::uint64_t kServer = 0x5e5e000000000001ull;
  std::vector<std::uint8_t> key;
  {
    sec_buffer_t pvt = nullptr, pub = nullptr;
    ASSERT_EQ(sec_generate_rsa_localhost_token(8194, &pvt, &pub), 0);
    auto* p = static_cast<const std::uint8_t*>(pub->value);
    key.assign(p, p + pub->length);
    sec_release_host_token(&pvt);
    sec_release_host_token(&pub);
  }
  const std::string identity = server_identity(kServer);
  auto fail_last = [] { return pkg_error(kErrRefused, kMsgTable, "test", 99, "the resource cannot be made"); };
  auto keep = [&](bool entry_fails, bool last_fails) {
    std::string table = dir_ + "/cfg/kztav.mcptbl";
    std::filesystem::remove_all(table);
    if (entry_fails) std::ofstream(table) << "not a table";  // one that cannot be read
    ErrorRef e(keep_server(kServer, key, "ms1", "node2", {"10.0.0.1"}, [&]() -> cu_error_t* {
      return last_fails ? fail_last() : nullptr;
    }));
    return e.e != nullptr;
  };
  struct Case {
    const char* what;
    bool trusted_before, entry_fails, last_fails;
  } cases[] = {
      {"the resource cannot be made", false, false, true},
      {"the table of servers cannot be changed", false, true, false},
      {"the resource cannot be made, the key was trusted before", true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(sec_delete_host_token("ms1") == 0 || listed("ms1").empty(), true);
    if (c.trusted_before) {
      std::vector<std::uint8_t> copy = key;
      sec_buffer_desc b{static_cast<kz_int32_t>(copy.size()), copy.data()};
      ASSERT_EQ(sec_store_host_token("ms1", &b), 0);
    }
    EXPECT_TRUE(keep(c.entry_fails, c.last_fails)) << "the failing step's error is the answer";
    EXPECT_EQ(listed("ms1").empty(), !c.trusted_before)
        << "the trusted host list is as it was before the define";
    EXPECT_EQ(acl().find(identity), std::string::npos) << "the server's access is taken out\n" << acl();
    EXPECT_TRUE(server_entries().empty()) << "the server's entry is taken out";
  }

  // Every step done: the node keeps the key, the access and the entry.
  sec_delete_host_token("ms1");
  EXPECT_FALSE(keep(false, false));
  EXPECT_EQ(listed("ms1"), std::string(key.begin(), key.end()));
  EXPECT_NE(acl().find(identity), std::string::npos) << acl();
  EXPECT_EQ(server_entries(), std::vector<std::uint64_t>{kServer});
}

}  // namespace
