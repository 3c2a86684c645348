// Guards the accounting behind each client's share of the daemon: admission by
// the user's session count and root's descriptors, answers and partly read
// groups counted per connection, per user and for all users other than root,
// an account over a bound staying over, and a detached account giving back all
// it held.
#include <gtest/gtest.h>

#include <cstdlib>

#include "tavd/limits/client_limits.h"

namespace {

constexpr int kFdLimit = 232;

class ClientAccounts : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("KZ_TAV_MAX_SESSIONS_PER_USER", "2", 1);
    ::setenv("KZ_TAV_ROOT_RESERVE", "10", 1);
    ::setenv("KZ_TAV_MAX_SESSION_OUTPUT", "100000", 1);
    ::setenv("KZ_TAV_MAX_USER_BUFFERED", "150000", 1);
    ::setenv("KZ_TAV_MAX_BUFFERED", "250000", 1);
    client_limits_reset_for_testing();
  }
  void TearDown() override {
    for (client_usage* u : held) client_usage_detach(u);
    for (const char* v : {"KZ_TAV_MAX_SESSIONS_PER_USER", "KZ_TAV_ROOT_RESERVE", "KZ_TAV_MAX_SESSION_OUTPUT",
                          "KZ_TAV_MAX_USER_BUFFERED", "KZ_TAV_MAX_BUFFERED"})
      ::unsetenv(v);
    client_limits_reset_for_testing();
  }
  client_usage* attach(const client_owner& o) {
    held.push_back(client_usage_attach(o, static_cast<std::uint32_t>(held.size())));
    return held.back();
  }
  std::vector<client_usage*> held;
  const client_owner root{false, 0}, alice{false, 1000}, bob{false, 1001}, remote{true, 0x0100007f};
};

TEST_F(ClientAccounts, AUserHoldsItsShareOfSessionsAndRootKeepsTheLastDescriptors) {
  EXPECT_EQ(client_admit(alice, 10, kFdLimit), client_admission::admitted);
  attach(alice);
  attach(alice);
  EXPECT_EQ(client_admit(alice, 11, kFdLimit), client_admission::user_full);
  EXPECT_EQ(client_admit(bob, 11, kFdLimit), client_admission::admitted) << "another user has a share of its own";
  EXPECT_EQ(client_admit(bob, kFdLimit - 10, kFdLimit), client_admission::reserved_for_root);
  EXPECT_EQ(client_admit(remote, kFdLimit - 1, kFdLimit), client_admission::reserved_for_root)
      << "a TCP connection never counts as root's";
  for (int i = 0; i < 5; ++i) attach(root);
  EXPECT_EQ(client_admit(root, kFdLimit - 1, kFdLimit), client_admission::admitted);
  client_usage_detach(held[0]);
  held.erase(held.begin());
  EXPECT_EQ(client_admit(alice, 11, kFdLimit), client_admission::admitted) << "a session that ended gives its place back";
}

TEST_F(ClientAccounts, BufferedBytesAreBoundedPerConnectionPerUserAndForAllButRoot) {
  client_usage* a1 = attach(alice);
  client_usage* a2 = attach(alice);
  client_usage* b1 = attach(bob);
  client_usage* r1 = attach(root);

  EXPECT_FALSE(client_output_fits(r1, 100001)) << "one connection's bound holds for root as well";
  EXPECT_TRUE(client_usage_over(r1));
  EXPECT_FALSE(client_output_fits(r1, 1)) << "an account over its bound stays over";

  ASSERT_TRUE(client_output_fits(a1, 90000));
  ASSERT_TRUE(client_input_now(a2, 50000));
  EXPECT_EQ(client_owner_buffered(alice), 140000u);
  EXPECT_FALSE(client_output_fits(a2, 20000)) << "the user's connections together pass its share";
  EXPECT_TRUE(client_usage_over(a2));
  EXPECT_FALSE(client_usage_over(a1));

  ASSERT_TRUE(client_output_fits(b1, 90000));
  client_usage* b2 = attach(bob);
  EXPECT_FALSE(client_input_now(b2, 30000)) << "all users together pass their share (230000 + 30000)";
  client_usage* r2 = attach(root);
  EXPECT_TRUE(client_output_fits(r2, 90000)) << "root's connections draw on no shared bound";
  EXPECT_EQ(client_total_buffered(), 230000u);

  client_output_gone(a1, 40000);
  client_input_now(a2, 0);
  EXPECT_EQ(client_owner_buffered(alice), 50000u);
  for (client_usage* u : held) client_usage_detach(u);
  held.clear();
  EXPECT_EQ(client_total_buffered(), 0u);
  EXPECT_EQ(client_owner_sessions(alice), 0);
  EXPECT_EQ(client_owner_buffered(bob), 0u);
}

}  // namespace
