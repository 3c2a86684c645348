// Guards the daemon against what clients may do to it: floods of malformed records
// from several clients at once (the daemon keeps answering everyone), many clients
// connected and subscribed together (each gets its notifications), a client that
// stops reading during a burst of notifications (it is dropped, the others and the
// main loop go on), per-client subscription limits, and a client whose framing goes
// wrong (only that client loses its connection).
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <sys/socket.h>
#include <thread>

#include "proto/hb_client/client_framing.h"
#include "proto/hb_client/client_request_codec.h"
#include "proto/hb_client/subscription_record_codec.h"
#include "support/log_capture.h"
#include "support/monitor_host.h"
#include "support/raw_client.h"
#include "support/temp_dir.h"

namespace {

using namespace clients_test;

class ClientRobustness : public ::testing::Test {
 protected:
  void SetUp() override {
    capture_client_log();
    topo.name_network(0, "net_0", "ether");
    for (int n = 1; n <= 8; ++n) {
      std::string a = "10.0.0." + std::to_string(n);
      topo.add_adapter(n, 0, a.c_str(), "eth0");
      topo.reachable[static_cast<std::size_t>(n)] = Hb_True;
    }
  }
  void start(ListenerOptions o = {}, ClientMonitorLimits limits = {}) {
    host = std::make_unique<MonitorHost>(topo, dir.file("server_socket"), true, o, limits);
    ASSERT_TRUE(host->ok());
  }
  static std::vector<std::uint8_t> subscription(const char* name, int type, int events) {
    auto g = std::make_unique<Hb_Subscription_Group>();
    g->Hb_subscription_type = type;
    g->Hb_events = events;
    std::strncpy(g->Hb_name, name, 31);
    std::vector<std::uint8_t> body(kSubscriptionRecordSize);
    encode_subscription_group(*g, kHostOrder, body.data());
    return body;
  }
  bool config_answered(RawClient& c) {
    Reply r;
    return c.request(HB_GET_CONFIG_INFO) && c.wait_for(HB_CONFIGURATION_INFO, r, 5000);
  }
  void node_death(int node) {
    host->run([&](ClientMonitor& m) {
      std::vector<Hb_Boolean> list(HB_MAX_NODES, Hb_False);
      list[static_cast<std::size_t>(node)] = Hb_True;
      m.send_node_mon_messages(Hb_Death, list.data(), nullptr);
    });
  }

  TempDir dir;
  FakeTopology topo;
  std::unique_ptr<MonitorHost> host;
};

TEST_F(ClientRobustness, AFloodOfMalformedRequestsFromSeveralClientsIsSurvived) {
  start();
  constexpr int kClients = 6, kRecords = 400;
  std::vector<std::thread> floods;
  std::atomic<int> connected{0};
  for (int t = 0; t < kClients; ++t) {
    floods.emplace_back([&, t] {
      RawClient c(host->listener_path());
      if (!c.ok()) return;
      ++connected;
      std::mt19937 rng(static_cast<unsigned>(t * 7919 + 1));
      for (int i = 0; i < kRecords; ++i) {
        std::size_t len = rng() % 400;
        std::vector<std::uint8_t> junk(len);
        for (auto& b : junk) b = static_cast<std::uint8_t>(rng());
        if (len >= kRequestHeaderSize && (i % 3) == 0) {
          // A believable header: a known kind from this process with a body of junk.
          ClientRequestHeader h;
          h.kind = static_cast<std::int32_t>(kFirstClientRequest + rng() % 24);
          if (h.kind == HB_SIMULATE_DEATH) h.kind = HB_GET_ROUTE;  // keep the test client uncritical
          h.len = static_cast<std::int32_t>(rng());
          h.pid = ::getpid();
          std::vector<std::uint8_t> rec = encode_client_request(h, junk.data() + kRequestHeaderSize,
                                                                len - kRequestHeaderSize, kHostOrder);
          if (!c.send_record(rec)) return;
        } else if (!c.send_record(junk)) {
          return;
        }
        // Read what comes back now and then so that the daemon's queue to us moves.
        Reply r;
        while (c.read(r, 0)) {
        }
      }
      Reply r;
      while (c.read(r, 50)) {
      }
    });
  }
  RawClient bystander(host->listener_path());
  for (int i = 0; i < 20; ++i) {
    EXPECT_TRUE(config_answered(bystander)) << "a well-behaved client went unanswered during the flood";
    EXPECT_TRUE(host->responsive()) << "the daemon's main loop stopped during the flood";
  }
  for (auto& f : floods) f.join();
  EXPECT_EQ(connected.load(), kClients);
  EXPECT_TRUE(config_answered(bystander)) << "the daemon no longer answers after the flood";
}

TEST_F(ClientRobustness, ABrokenFrameEndsOnlyThatClient) {
  start();
  RawClient good(host->listener_path()), bad(host->listener_path());
  ASSERT_TRUE(config_answered(good) && config_answered(bad));
  std::uint8_t w[4];
  encode_frame_length(1 << 30, kHostOrder, w);
  ASSERT_TRUE(bad.send_bytes({w, w + 4}));
  EXPECT_TRUE(bad.closed_by_daemon()) << "a client announcing a 1 GiB record kept its connection";
  EXPECT_TRUE(config_answered(good)) << "another client was hurt by one client's broken frame";
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
  while (host->clients() != 1 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(host->clients(), 1u) << "the broken client's entry was not removed";
}

TEST_F(ClientRobustness, ManyClientsAtOnceEachGetTheirNotifications) {
  start();
  constexpr int kClients = 60;
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<RawClient>(host->listener_path()));
    ASSERT_TRUE(clients.back()->ok()) << "client " << i << " could not connect";
    ASSERT_TRUE(clients.back()->request(HB_SUBSCRIBE, 0, subscription("pm", Hb_All_Nodes_Subscription, Hb_Death)));
  }
  for (auto& c : clients) {
    Reply r;
    ASSERT_TRUE(c->wait_for(HB_CONFIGURATION_UPDATE, r, 5000));
  }
  EXPECT_EQ(host->clients(), static_cast<std::size_t>(kClients));
  node_death(4);
  for (int i = 0; i < kClients; ++i) {
    Reply r;
    ASSERT_TRUE(clients[static_cast<std::size_t>(i)]->wait_for(HB_NODE_DEATH, r, 5000))
        << "client " << i << " of " << kClients << " missed the death of node 4";
  }
}

TEST_F(ClientRobustness, AClientThatStopsReadingIsDroppedAndTheOthersGoOn) {
  ListenerOptions o;
  o.connection_limits.max_send_bytes = 512 * 1024;
  o.connection_limits.send_timeout_ms = 1000;
  start(o);
  RawClient stuck(host->listener_path()), reader(host->listener_path());
  int small = 4096;
  ::setsockopt(stuck.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ASSERT_TRUE(stuck.request(HB_SUBSCRIBE, 0, subscription("pm", Hb_All_Nodes_Subscription, Hb_Death)));
  ASSERT_TRUE(reader.request(HB_SUBSCRIBE, 0, subscription("pm", Hb_All_Nodes_Subscription, Hb_Death)));
  Reply r;
  ASSERT_TRUE(reader.wait_for(HB_CONFIGURATION_UPDATE, r));
  // Each death is an 8 KB notification; the stuck client's queue fills, the reader's
  // never does.
  int received = 0;
  for (int i = 0; i < 200; ++i) {
    node_death(1 + i % 8);
    EXPECT_TRUE(host->responsive()) << "the main loop waited for a client that does not read";
    while (reader.read(r, 0))
      if (r.h.kind == HB_NODE_DEATH) ++received;
  }
  while (received < 200 && reader.read(r, 2000))
    if (r.h.kind == HB_NODE_DEATH) ++received;
  EXPECT_EQ(received, 200) << "the reading client lost notifications because another stopped reading";
  EXPECT_TRUE(client_log_has("does not read what the daemon sends", 3000));
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (host->clients() != 1 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(host->clients(), 1u) << "the client that stopped reading was kept";
}

// Subscriptions and interests are bounded for a client other than root (memory the
// daemon keeps and walks at every event); root's clients get what they ask for.
TEST_F(ClientRobustness, SubscriptionLimitsBindUsersOtherThanRoot) {
  ClientMonitorLimits limits;
  limits.max_subscriptions_per_client = 5;
  limits.max_interests_per_client = 3000;
  start({}, limits);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);  // the user's side reaches the socket
  // Returns how many of ten subscriptions were refused for the limit (100 + that
  // when the huge one passed, 99 when the client could not talk to the daemon).
  auto ten_and_a_huge_one = [this](const std::string& path) -> int {
    RawClient c(path);
    for (int i = 0; i < 10; ++i) {
      std::string name = "s" + std::to_string(i);
      if (!c.request(HB_SUBSCRIBE, 0, subscription(name.c_str(), Hb_Diff_Inst_Num_Subscription, 0x100))) return 99;
    }
    if (!config_answered(c)) return 99;
    int refused = 0;
    for (const Reply& r : c.skipped())
      if (r.h.kind == HB_REQUEST_REFUSED && r.h.value == HB_REFUSED_LIMIT) ++refused;
    RawClient d(path);
    auto g = std::make_unique<Hb_Subscription_Group>();
    g->Hb_subscription_type = Hb_Adapter_Subscription;
    g->Hb_events = Hb_Death;
    std::strcpy(g->Hb_name, "huge");
    std::memset(g->Hb_member_list, 0xFF, sizeof g->Hb_member_list);
    std::vector<std::uint8_t> body(kSubscriptionRecordSize);
    encode_subscription_group(*g, kHostOrder, body.data());
    if (!d.request(HB_SUBSCRIBE, 0, body)) return 99;
    Reply r;
    const bool huge_refused = d.wait_for(HB_REQUEST_REFUSED, r, 2000) && r.h.value == HB_REFUSED_LIMIT;
    return huge_refused ? refused : 100 + refused;
  };
  const std::string path = host->listener_path();
  EXPECT_EQ(ten_and_a_huge_one(path), 100) << "root's subscriptions were refused";
  pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(90);
    ::_exit(ten_and_a_huge_one(path));
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 6) << "a user's subscriptions beyond the limit of 5 (the configuration's among "
                                       "them) were kept, or a subscription to 98352 adapters passed the interest "
                                       "limit (100 + refused)";
}

}  // namespace
