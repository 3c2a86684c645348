// Guards the accounting behind each client's share of the daemon: admission by
// the user's session count and root's descriptors, answers and partly read
// groups counted per connection, per user and for all users other than root,
// an account over a bound staying over, a detached account giving back all
// it held, and the bound on TCP connections of unknown addresses still in
// session set-up, which the addresses of the domains' nodes pass.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "tavd/limits/client_limits.h"
#include "tavd/limits/known_addresses.h"

namespace {

// Exercises the client accounts with small bounds taken from environment variables: client_admit
// decides whether an owner may come in, attaching books the session, and the output and input
// calls book bytes against the connection, its user and the total. These counts are shared by the
// whole process, so the fixture detaches what it holds and resets them around each test. New
// bounds take effect through client_limits_reset_for_testing, which therefore follows the setenv
// calls. The last test checks over loopback connections how an accepted peer becomes a known or
// unknown owner.
constexpr int kFdLimit = 232;

class ClientAccounts : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("KZ_TAV_MAX_SESSIONS_PER_USER", "2", 1);
    ::setenv("KZ_TAV_ROOT_RESERVE", "10", 1);
    ::setenv("KZ_TAV_MAX_SESSION_OUTPUT", "100000", 1);
    ::setenv("KZ_TAV_MAX_USER_BUFFERED", "150000", 1);
    ::setenv("KZ_TAV_MAX_BUFFERED", "250000", 1);
    ::setenv("KZ_TAV_MAX_UNKNOWN_SETUP", "3", 1);
    client_limits_reset_for_testing();
    known_addresses_reset_for_testing();
  }
  void TearDown() override {
    for (client_usage* u : held) client_usage_detach(u);  // null: detached by the test
    for (const char* v : {"KZ_TAV_MAX_SESSIONS_PER_USER", "KZ_TAV_ROOT_RESERVE", "KZ_TAV_MAX_SESSION_OUTPUT",
                          "KZ_TAV_MAX_USER_BUFFERED", "KZ_TAV_MAX_BUFFERED", "KZ_TAV_MAX_UNKNOWN_SETUP"})
      ::unsetenv(v);
    client_limits_reset_for_testing();
    known_addresses_reset_for_testing();
  }
  // Numbers the session by the length of held, so the first gets 0. It books the account without
  // asking client_admit, which lets a test go past a bound on purpose.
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
  // With 10 of 232 descriptors reserved, 222 in use already leaves nothing for a user other than
  // root.
  EXPECT_EQ(client_admit(bob, kFdLimit - 10, kFdLimit), client_admission::reserved_for_root);
  EXPECT_EQ(client_admit(remote, kFdLimit - 1, kFdLimit), client_admission::reserved_for_root)
      << "a TCP connection never counts as root's";
  for (int i = 0; i < 5; ++i) attach(root);
  EXPECT_EQ(client_admit(root, kFdLimit - 1, kFdLimit), client_admission::admitted);
  client_usage_detach(held[0]);
  // Erased after the detach, so that TearDown does not detach the same account again.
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
  // A single byte would fit if the refusal had only weighed the current amount; the over mark is
  // what refuses it.
  EXPECT_FALSE(client_output_fits(r1, 1)) << "an account over its bound stays over";

  ASSERT_TRUE(client_output_fits(a1, 90000));
  // Sets the connection's input to this amount and does not add to it, which is why a later call
  // with 0 gives all 50000 back.
  ASSERT_TRUE(client_input_now(a2, 50000));
  EXPECT_EQ(client_owner_buffered(alice), 140000u);
  // 140000 + 20000 passes the user's 150000, though a2 alone would hold only 70000 of its 100000.
  // Only the connection that crossed the bound is marked, not a1.
  EXPECT_FALSE(client_output_fits(a2, 20000)) << "the user's connections together pass its share";
  EXPECT_TRUE(client_usage_over(a2));
  EXPECT_FALSE(client_usage_over(a1));

  ASSERT_TRUE(client_output_fits(b1, 90000));
  client_usage* b2 = attach(bob);
  // Bob himself would hold 90000 + 30000 = 120000, within his share; it is the 250000 for all
  // users that refuses.
  EXPECT_FALSE(client_input_now(b2, 30000)) << "all users together pass their share (230000 + 30000)";
  client_usage* r2 = attach(root);
  EXPECT_TRUE(client_output_fits(r2, 90000)) << "root's connections draw on no shared bound";
  // 140000 of alice and 90000 of bob: neither root's 90000 nor the refused amounts are in the sum.
  EXPECT_EQ(client_total_buffered(), 230000u);

  client_output_gone(a1, 40000);
  client_input_now(a2, 0);
  // 140000 less 40000 of sent output and 50000 of input leaves what a1 still has queued.
  EXPECT_EQ(client_owner_buffered(alice), 50000u);
  for (client_usage* u : held) client_usage_detach(u);
  held.clear();
  EXPECT_EQ(client_total_buffered(), 0u);
  EXPECT_EQ(client_owner_sessions(alice), 0);
  EXPECT_EQ(client_owner_buffered(bob), 0u);
}

static std::uint32_t ip(const char* text) {
  in_addr a{};
  ::inet_pton(AF_INET, text, &a);
  return a.s_addr;
}

TEST_F(ClientAccounts, UnknownAddressesShareABoundWhileInSetUpThatKnownOnesAndLocalUsersPass) {
  known_addresses_set(known_source::managed_nodes, {ip("10.0.0.2")});
  const client_owner s1{true, ip("10.9.0.1")}, s2{true, ip("10.9.0.2")}, node{true, ip("10.0.0.2"), true};
  client_usage* first = attach(s1);
  attach(s1);
  attach(s2);
  EXPECT_EQ(client_unknown_in_setup(), 3);
  // s2 has one session, below the two a user may have, so the refusal comes from the three set-up
  // places that s1 and s2 fill together.
  EXPECT_EQ(client_admit(s2, 20, kFdLimit), client_admission::setup_full)
      << "connections of unknown addresses in set-up are bounded together, whichever address";
  EXPECT_EQ(client_admit(node, 20, kFdLimit), client_admission::admitted) << "a known address has room of its own";
  EXPECT_EQ(client_admit(alice, 20, kFdLimit), client_admission::admitted) << "so has a local user";
  for (int i = 0; i < 3; ++i) attach(node);
  EXPECT_EQ(client_unknown_in_setup(), 3) << "a known address's set-ups are not counted";

  client_usage_established(first);
  EXPECT_EQ(client_unknown_in_setup(), 2) << "a finished set-up leaves the bound";
  EXPECT_EQ(client_admit(s2, 20, kFdLimit), client_admission::admitted);
  client_usage_established(first);
  EXPECT_EQ(client_unknown_in_setup(), 2) << "and leaves it once";
  // held[1] is the second connection of s1, still in set-up, so the count goes from 2 to 1.
  client_usage_detach(held[1]);
  held.erase(held.begin() + 1);
  EXPECT_EQ(client_unknown_in_setup(), 1) << "a connection that ends in set-up gives its place back";
  client_usage_detach(first);
  held.erase(held.begin());
  EXPECT_EQ(client_unknown_in_setup(), 1) << "an established one had given it already";
}

// The set-up places full: who gets in, and whose connection makes room.
TEST_F(ClientAccounts, FullSetUpPlacesGoToTheSourceHoldingFewestAtTheCostOfTheOldestOfTheOneHoldingMost) {
  ::setenv("KZ_TAV_MAX_SESSIONS_PER_USER", "20", 1);
  ::setenv("KZ_TAV_MAX_UNKNOWN_SETUP", "6", 1);
  ::setenv("KZ_TAV_MAX_UNKNOWN_SETUP_PER_SOURCE", "4", 1);
  client_limits_reset_for_testing();
  const client_owner flood_a{true, ip("10.9.0.1")}, flood_b{true, ip("10.9.0.2")}, trusted{true, ip("10.8.0.5")};
  std::vector<std::uint32_t> a_sessions;
  for (int i = 0; i < 4; ++i) {
    ASSERT_EQ(client_admit(flood_a, 20, kFdLimit), client_admission::admitted);
    // Noted before attach adds to held, so this is the number the session is about to get.
    a_sessions.push_back(static_cast<std::uint32_t>(held.size()));
    attach(flood_a);
  }
  std::uint32_t replaced = 0;
  // Four of six places are taken, so there is room, but flood_a has reached its four. Nothing is
  // named for replacement, since closing another's connection would not help.
  EXPECT_EQ(client_admit(flood_a, 20, kFdLimit, &replaced), client_admission::source_full)
      << "one source holds at most its share, though places are free";
  EXPECT_EQ(replaced, kNoSession);
  attach(flood_b);
  attach(flood_b);
  ASSERT_EQ(client_unknown_in_setup(), 6);
  ASSERT_EQ(client_unknown_in_setup(flood_b), 2);

  EXPECT_EQ(client_admit(flood_b, 20, kFdLimit, &replaced), client_admission::admitted)
      << "a source holding fewer than the one holding most gets in";
  // client_admit only names the session to close; the places stay as they are until the caller
  // detaches it.
  EXPECT_EQ(replaced, a_sessions.front()) << "in place of that source's oldest connection";
  EXPECT_EQ(client_admit(trusted, 20, kFdLimit, nullptr), client_admission::setup_full)
      << "a caller that cannot close the oldest gets a refusal";

  // The caller closes the oldest and the newcomer attaches.
  client_usage_detach(held[0]);
  // Set to null and not erased: attach numbers by the length of held, and erasing would give the
  // newcomer number 5, which flood_b's second connection already has.
  held[0] = nullptr;
  attach(flood_b);
  EXPECT_EQ(client_unknown_in_setup(flood_a), 3);
  EXPECT_EQ(client_unknown_in_setup(flood_b), 3);
  EXPECT_EQ(client_admit(flood_b, 20, kFdLimit, &replaced), client_admission::setup_full)
      << "a source holding as many as any other waits";
  EXPECT_EQ(client_admit(trusted, 20, kFdLimit, &replaced), client_admission::admitted)
      << "a host holding none gets in";
  // Both sources hold three: flood_a sessions 1 to 3 and flood_b 4 to 6. Session 1 is the oldest
  // of all, so flood_a gives way.
  EXPECT_EQ(replaced, a_sessions[1]) << "of sources holding as many, the one whose oldest connection is oldest";

  // A subnet counts as one source when the prefix says so.
  for (client_usage*& u : held)
    if (u) {
      client_usage_detach(u);
      u = nullptr;
    }
  ::setenv("KZ_TAV_UNKNOWN_SETUP_PREFIX", "24", 1);
  client_limits_reset_for_testing();
  for (int i = 0; i < 4; ++i) attach(i % 2 ? flood_a : flood_b);
  EXPECT_EQ(client_unknown_in_setup(flood_a), 4) << "10.9.0.1 and 10.9.0.2 are one /24";
  EXPECT_EQ(client_admit(client_owner{true, ip("10.9.0.77")}, 20, kFdLimit, &replaced), client_admission::source_full);
  EXPECT_EQ(client_admit(trusted, 20, kFdLimit, &replaced), client_admission::admitted);
  ::unsetenv("KZ_TAV_UNKNOWN_SETUP_PREFIX");
  ::unsetenv("KZ_TAV_MAX_UNKNOWN_SETUP_PER_SOURCE");
}

TEST(KnownAddresses, TablesAndResolvedNamesMakeAddressesKnownAndTheOwnerOfATcpPeerSaysSo) {
  known_addresses_reset_for_testing();
  known_addresses_set(known_source::management_servers, {ip("10.1.1.1"), ip("10.1.1.2")});
  // The .invalid name does not resolve and must not keep the other names from becoming known.
  // Results are not there at once, hence the wait below.
  known_addresses_resolve(known_source::peer_domain, {"localhost", "192.0.2.7", "no-such-host.invalid", ""});
  ASSERT_TRUE(known_addresses_settled_for_testing(20000));
  EXPECT_TRUE(known_address(ip("10.1.1.2")));
  EXPECT_TRUE(known_address(ip("192.0.2.7"))) << "a dotted address is taken as it is";
  EXPECT_TRUE(known_address(ip("127.0.0.1"))) << "a name is resolved";
  EXPECT_FALSE(known_address(ip("10.1.1.3")));

  // A TCP peer from a known address is a known owner; one from elsewhere is not.
  int server = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = ip("127.0.0.1");
  ASSERT_EQ(::bind(server, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  socklen_t len = sizeof a;
  // The port was left at 0 for the system to choose, so it is read back for the clients to connect
  // to.
  ASSERT_EQ(::getsockname(server, reinterpret_cast<sockaddr*>(&a), &len), 0);
  ASSERT_EQ(::listen(server, 4), 0);
  // The listen backlog lets connect finish before accept is called, so one thread can play both
  // ends. The owner is taken while the accepted socket is still open.
  auto peer_owner = [&] {
    int c = ::socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    int fd = ::accept(server, nullptr, nullptr);
    client_owner o = client_owner_of(fd, 'I');
    ::close(fd);
    ::close(c);
    return o;
  };
  client_owner o = peer_owner();
  EXPECT_TRUE(o.tcp && o.known && !o.stranger());
  // Also drops what localhost had resolved to, which is why the next loopback peer is a stranger.
  known_addresses_resolve(known_source::peer_domain, {"192.0.2.8"});
  ASSERT_TRUE(known_addresses_settled_for_testing(20000));
  EXPECT_FALSE(known_address(ip("192.0.2.7"))) << "a new resolution replaces the source's addresses";
  o = peer_owner();
  EXPECT_TRUE(o.stranger());
  EXPECT_TRUE(known_address(ip("10.1.1.1"))) << "other sources keep theirs";
  ::close(server);
  known_addresses_reset_for_testing();
}

}  // namespace
