// Guards that each failure of the client identity and host list functions
// leaves its line in the daemon's error trace (function and result), while
// a host that a list does not hold, asked for in the normal course of
// building and checking lists, writes nothing.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "authsvcd/hba/client_identity.h"
#include "proto/cas/items_codec.h"
#include "proto/cas/records_format.h"

namespace {

std::filesystem::path gTrace;

// The trace file and the error category, set before anything traces.
class TraceToFile : public ::testing::Environment {
 public:
  void SetUp() override {
    char tmpl[] = "/tmp/authsvcd_identity_traces_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    gTrace = std::filesystem::path(tmpl) / "trace";
    setenv("KZ_TR_FILENAME", gTrace.c_str(), 1);
    setenv("KZ_TR_TRACE_LEVELS", "_SEC:Errors=1", 1);
  }
  void TearDown() override { std::filesystem::remove_all(gTrace.parent_path()); }
};
const auto* gEnv = ::testing::AddGlobalTestEnvironment(new TraceToFile);

std::size_t Lines(const std::string& text) {
  std::ifstream in(gTrace);
  std::size_t n = 0;
  for (std::string line; std::getline(in, line);)
    if (line.find(text) != std::string::npos) ++n;
  return n;
}

TEST(ClientIdentityTraces, EachFailureIsTracedWithItsFunctionAndResult) {
  hba_hostidlist list{};
  ASSERT_EQ(hba__add_host_to_list("node1", cas::HBA_C_IDV_TYPE_HOSTNAME, &list), 0);
  struct Case {
    const char* what;
    std::function<int()> call;
    int rc;
    const char* traced;
  } cases[] = {
      {"a missing host name", [&] { return hba__add_host_to_list(nullptr, 1, &list); }, 23,
       "hba__add_host_to_list: result 23"},
      {"an identity type out of range", [&] { return hba__find_host_in_list("node1", 5, &list); }, 23,
       "hba__find_host_in_list: result 23"},
      {"deleting a host not listed", [&] { return hba__del_host_from_list("node9", 1, &list); }, 16,
       "hba__del_host_from_list: result 16"},
      {"no identity record", [] { return hba__get_authsvcd_client_hostname_v1(nullptr, "node1"); }, 23,
       "hba__get_authsvcd_client_hostname_v1: result 23"},
      {"no identity record for a list", [] { return hba__get_authsvcd_client_ipaddr_v2(nullptr, "10.0.0.1"); }, 23,
       "hba__get_authsvcd_client_ipaddr_v2: result 23"},
      {"a user without a password entry",
       [] {
         char* name = nullptr;
         return kz__get_username(static_cast<uid_t>(3999999999u), &name);
       },
       15, "kz__get_username: result 15"},
  };
  for (const Case& c : cases) {
    std::size_t before = Lines(c.traced);
    EXPECT_EQ(c.call(), c.rc) << c.what;
    EXPECT_EQ(Lines(c.traced), before + 1) << c.what << ": the failure left no trace line";
  }

  std::size_t before = Lines("hba__find_host_in_list: result 16");
  EXPECT_EQ(hba__find_host_in_list("node9", 1, &list), 16);
  EXPECT_EQ(Lines("hba__find_host_in_list: result 16"), before) << "a host not listed is no failure";
  cas__release_hostidlist(&list, 0);
}

}  // namespace
