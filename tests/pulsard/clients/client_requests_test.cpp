// Guards the daemon's answers to local client requests over a real socket: the
// configuration (its exact size with and without adapters), adapter state, adapter
// group and route replies; that identity and rights come from the kernel (a request
// naming another process is refused, state changes are for root only); that bad
// offsets and short bodies are refused and never reach the daemon's state; and that
// the requests the daemon finishes later are answered to the right client.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

#include "proto/hb_client/configuration_record_codec.h"
#include "proto/hb_client/member_list_record.h"
#include "proto/hb_client/reply_bodies_codec.h"
#include "proto/hb_client/route_record_codec.h"
#include "support/log_capture.h"
#include "support/monitor_host.h"
#include "support/raw_client.h"
#include "support/temp_dir.h"

namespace {

using namespace clients_test;

// Each test fills topo, calls start() and then connects a RawClient. Many requests have no reply
// of their own, so tests send a request that is answered after them; its reply shows that the
// earlier ones on the same connection have been handled.
class ClientRequests : public ::testing::Test {
 protected:
  void SetUp() override {
    capture_client_log();
    topo.name_network(0, "net_0", "ether");
    topo.name_network(1, "net_1", "ether");
  }
  // Not part of SetUp, because the tests describe their topology first. A failed ASSERT in here
  // ends only this function, not the test that called it.
  void start() {
    host = std::make_unique<MonitorHost>(topo, dir.file("server_socket"));
    ASSERT_TRUE(host->ok());
  }
  // v starts at -1, so a body that can't be decoded doesn't pass for a valid answer: the adapter
  // states compared with it are zero or above.
  std::int32_t word(const Reply& r) {
    std::int32_t v = -1;
    decode_word_body(r.body.data(), r.body.size(), kHostOrder, v);
    return v;
  }
  // The number is passed on unchecked, so tests can send offsets outside 0..47; -1, 48 and 1000
  // all survive the narrowing to 16 bits.
  BodyBytes net(int n) {
    NetworkBody b;
    b.network = static_cast<std::int16_t>(n);
    return encode_body(b, kHostOrder);
  }

  // The host is declared last and so destroyed first, while the topology it was given and the
  // directory holding its socket still exist.
  TempDir dir;
  FakeTopology topo;
  std::unique_ptr<MonitorHost> host;
};

TEST_F(ClientRequests, ConfigurationOfANodeWithoutAdaptersIs3092Bytes) {
  // -1 marks the node number as unknown. In the reply's 16-bit field it reads 0xFFFF, and the log
  // has to say that the number is not defined.
  topo.local_node = -1;
  start();
  RawClient c(host->listener_path());
  ASSERT_TRUE(c.request(HB_GET_CONFIG_INFO));
  Reply r;
  ASSERT_TRUE(c.wait_for(HB_CONFIGURATION_INFO, r));
  EXPECT_EQ(r.h.value, 0);
  // 20 + 48 * 64 = 3092: all 48 network records of 64 bytes are sent, though only two networks
  // have names.
  ASSERT_EQ(r.body.size(), 3092u) << "the configuration reply is not the 20-byte header and 48 networks";
  Hb_Configuration cfg;
  ASSERT_EQ(decode_configuration(r.body.data(), r.body.size(), kHostOrder, cfg), ConfigError::kNone);
  EXPECT_EQ(cfg.local_node_number, 0xFFFF) << "an unknown node number is not 0xFFFF";
  EXPECT_STREQ(cfg.networks[1].Hb_network_name, "net_1");
  EXPECT_TRUE(client_log_has("2523-073 My node number is not defined."));
  EXPECT_TRUE(client_log_has("[583] Received a [HB_GET_CONFIG_INFO] Monitor Message."));
}

TEST_F(ClientRequests, ConfigurationListsEveryAdapterWithItsNetwork) {
  topo.add_adapter(1, 0, "10.0.0.1", "eth0");
  topo.add_adapter(2, 0, "10.0.0.2", "eth0");
  // An adapter that is in the configuration but has no address. It must still be listed, with
  // network 48, the first value past the valid offsets 0..47, so that clients don't take it for a
  // member of a network.
  topo.add_adapter(2, 1, "0.0.0.0", "eth1");
  start();
  RawClient c(host->listener_path());
  ASSERT_TRUE(c.request(HB_GET_CONFIG_INFO));
  Reply r;
  ASSERT_TRUE(c.wait_for(HB_CONFIGURATION_INFO, r));
  // Each adapter adds 28 bytes to the fixed part, so three make 84 + 3092 = 3176 bytes.
  ASSERT_EQ(r.body.size(), 28u * 3 + 3092u);
  Hb_Configuration cfg;
  ASSERT_EQ(decode_configuration(r.body.data(), r.body.size(), kHostOrder, cfg), ConfigError::kNone);
  EXPECT_EQ(cfg.local_node_number, 1);
  ASSERT_EQ(cfg.adapters.size(), 3u);
  EXPECT_EQ(cfg.adapters[1].Hb_ip_address, ip("10.0.0.2"));
  // Adapter numbers are 48 times the node plus the offset, so node 2 at offset 0 has 96.
  EXPECT_EQ(cfg.adapters[1].Hb_adapter_num, 2u * 48);
  EXPECT_EQ(cfg.adapters[1].Hb_network, 0);
  EXPECT_EQ(cfg.adapters[2].Hb_network, 48) << "an adapter without an address has a network";
  EXPECT_STREQ(cfg.adapters[2].Hb_adapter_type, "eth1");
}

TEST_F(ClientRequests, AdapterStateAnswers) {
  topo.add_adapter(1, 0, "10.0.0.1", "eth0");
  topo.add_adapter(1, 1, "10.0.1.1", "eth1");
  topo.add_adapter(1, 2, "10.0.2.1", "eth2");
  topo.add_adapter(1, 3, "10.0.3.1", "eth3");
  // An enabled adapter is reported up. One that is controlled but disabled is reported down when
  // its stored state still says up (offset 1), while any other stored state, such as the one at
  // offset 2, is passed on. Offset 3 is neither enabled nor controlled and so is not monitored.
  topo.offsets[0].enabled = topo.offsets[0].control = true;                               // up
  topo.offsets[1].control = true, topo.offsets[1].state = Hb_Adapter_Up;                 // controlled, disabled
  topo.offsets[2].control = true, topo.offsets[2].state = Hb_Adapter_ifconfig_Down;      // keeps its state
  start();
  // Offset 4 is a valid number without a local adapter, whereas 48 and -1 lie just outside the
  // range on either side; the two situations have different error values, and neither reply
  // carries a state.
  struct Case {
    int network;
    std::int32_t value;
    std::int32_t state;  // -1: no body
  } cases[] = {
      {0, 0, Hb_Adapter_Up},
      {1, 0, Hb_Adapter_Down},
      {2, 0, Hb_Adapter_ifconfig_Down},
      {3, 0, Hb_Adapter_Not_Monitored},
      {4, HB_ADAPTER_NOT_CONFIG, -1},
      {48, HB_NO_SUCH_NETWORK, -1},
      {-1, HB_NO_SUCH_NETWORK, -1},
  };
  // One connection serves all the cases, so an error answer must also leave the client able to ask
  // again.
  RawClient c(host->listener_path());
  for (const Case& k : cases) {
    ASSERT_TRUE(c.request(HB_GET_ADAPTER_STATE, 0, net(k.network)));
    Reply r;
    ASSERT_TRUE(c.wait_for(HB_ADAPTER_STATE, r)) << "network " << k.network;
    EXPECT_EQ(r.h.value, k.value) << "network " << k.network;
    if (k.state < 0)
      EXPECT_TRUE(r.body.empty()) << "network " << k.network;
    else
      EXPECT_EQ(word(r), k.state) << "network " << k.network;
  }
  EXPECT_TRUE(client_log_has("2523-074 Adapter offset 48 is not valid."));
}

TEST_F(ClientRequests, AdapterGroupAndRoute) {
  topo.add_adapter(1, 0, "10.0.0.1", "eth0");
  topo.add_adapter(2, 0, "10.0.0.2", "eth0");
  topo.form_group(0, {"10.0.0.1", "10.0.0.2"});
  topo.routes[2] = {ip("10.0.0.2")};
  topo.routes[5] = {ip("10.0.0.2"), ip("10.0.5.5")};
  start();
  RawClient c(host->listener_path());
  AdapterAddressBody a;
  a.address = ip("10.0.0.1");
  ASSERT_TRUE(c.request(HB_GET_ADAPTER_GROUP, 0, encode_body(a, kHostOrder)));
  Reply r;
  ASSERT_TRUE(c.wait_for(HB_ADAPTER_GROUP, r));
  EXPECT_EQ(r.h.leader_id.w[0], ip("10.0.0.2"));
  EXPECT_EQ(r.h.group_id.w[1], 0x40000999u);
  ASSERT_EQ(r.body.size(), kMemberListRecordSize);
  auto members = std::make_unique<GSid_array>();
  ASSERT_TRUE(decode_member_list(r.body.data(), r.body.size(), kHostOrder, *members));
  // last_id is an index, so 1 means two members.
  EXPECT_EQ(members->last_id, 1);

  // An address in no group is still answered, with an empty body and a zero leader, so a client
  // isn't left waiting.
  a.address = ip("10.9.9.9");
  ASSERT_TRUE(c.request(HB_GET_ADAPTER_GROUP, 0, encode_body(a, kHostOrder)));
  ASSERT_TRUE(c.wait_for(HB_ADAPTER_GROUP, r));
  EXPECT_TRUE(r.body.empty()) << "an address in no group got a member list";
  EXPECT_EQ(r.h.leader_id.w[0], 0u);

  ASSERT_TRUE(c.request(HB_GET_ROUTE, 5));
  ASSERT_TRUE(c.wait_for(HB_ROUTE, r));
  // The header's value is the number of hops: 2 for node 5, whose second hop is 10.0.5.5.
  EXPECT_EQ(r.h.value, 2);
  client_route_record route;
  ASSERT_TRUE(decode_route(r.body.data(), r.body.size(), route));
  EXPECT_EQ(route.hop[1], ip("10.0.5.5"));
  // None of these nodes has a route in the topology. The very large and the negative number must
  // get the same answer as the ordinary 7: zero hops and no body, rather than a refusal or a
  // lookup out of range.
  for (std::int32_t node : {7, 3000, -4}) {
    ASSERT_TRUE(c.request(HB_GET_ROUTE, node));
    ASSERT_TRUE(c.wait_for(HB_ROUTE, r)) << "node " << node;
    EXPECT_EQ(r.h.value, 0) << "node " << node << " has a route";
    EXPECT_TRUE(r.body.empty());
  }
}

TEST_F(ClientRequests, RootChangesStateAndGetsTheLaterAnswers) {
  topo.add_adapter(1, 0, "10.0.0.1", "eth0");
  start();
  // The client has the rights of the user running the test, so this test presumes root; for
  // another user the same requests are refused, as StateChangesAreForRootOnly shows.
  RawClient c(host->listener_path());
  NetworkAddressBody na;
  na.network = 0;
  na.address = ip("10.0.0.50");
  NetworkGraceBody grace;
  grace.network = 0;
  grace.seconds = 12;
  // No reply is awaited for these two. The answer to the configure request that follows shows that
  // they have been handled, and only then are their actions looked up.
  ASSERT_TRUE(c.request(HB_ENABLE_ADAPTER, 0, net(2)));
  ASSERT_TRUE(c.request(HB_DISCARD_STALE_MESSAGES));
  ASSERT_TRUE(c.request(HB_CONFIGURE_ADAPTER, 0, encode_body(na, kHostOrder)));
  Reply r;
  ASSERT_TRUE(c.wait_for(HB_CONFIG_ADAPTER, r));
  EXPECT_EQ(r.h.value, HB_REQUEST_SUCCESSFUL);
  ASSERT_TRUE(c.request(HB_ADAPTER_GRACE_REQ, 0, encode_body(grace, kHostOrder)));
  ASSERT_TRUE(c.wait_for(HB_ADAPTER_GRACE, r));
  EXPECT_EQ(r.h.value, HB_REQUEST_SUCCESSFUL);
  EXPECT_TRUE(topo.has_action("enable 2"));
  EXPECT_TRUE(topo.has_action("stale 1"));
  // The topology notes the address as the decimal value of its network-order word, hence the
  // conversion through ip().
  EXPECT_TRUE(topo.has_action("configure 0 " + std::to_string(ip("10.0.0.50"))));
  EXPECT_TRUE(topo.has_action("grace 0 12"));
  // Any length root asks for goes to the topology: more than a day too.
  grace.seconds = 86401;
  ASSERT_TRUE(c.request(HB_ADAPTER_GRACE_REQ, 0, encode_body(grace, kHostOrder)));
  ASSERT_TRUE(c.wait_for(HB_ADAPTER_GRACE, r));
  EXPECT_EQ(r.h.value, HB_REQUEST_SUCCESSFUL);
  EXPECT_TRUE(topo.has_action("grace 0 86401"));
  // A negative length too: what comes of it is the group leader's to say.
  grace.seconds = -5;
  ASSERT_TRUE(c.request(HB_ADAPTER_GRACE_REQ, 0, encode_body(grace, kHostOrder)));
  ASSERT_TRUE(c.wait_for(HB_ADAPTER_GRACE, r));
  // Only the action is checked, not the status in the reply, because the topology decides what a
  // negative length means.
  EXPECT_TRUE(topo.has_action("grace 0 -5")) << "a negative grace period did not reach the topology";
  // Who granted the grace names the client; the reply itself writes no such line, so
  // a refusal or a time-out is not logged as a grant.
  for (const std::string& l : client_log_lines())
    EXPECT_EQ(l.find("Grace Notification"), std::string::npos) << l;
}

TEST_F(ClientRequests, OutOfRangeOffsetsNeverReachTheDaemonsState) {
  start();
  RawClient c(host->listener_path());
  // 48 is the first offset past the end. These kinds get no answer that the test waits for; the
  // two requests further down do, and by then any action caused here would have been recorded.
  for (int kind : {HB_ENABLE_ADAPTER, HB_DISABLE_ADAPTER, HB_IFCONFIG_DOWN, HB_IFCONFIG_UP})
    ASSERT_TRUE(c.request(kind, 0, net(48)));
  NetworkAddressBody na;
  na.network = -7;
  ASSERT_TRUE(c.request(HB_CONFIGURE_ADAPTER, 0, encode_body(na, kHostOrder)));
  Reply r;
  ASSERT_TRUE(c.wait_for(HB_CONFIG_ADAPTER, r));
  EXPECT_EQ(r.h.value, HB_NO_SUCH_NETWORK);
  NetworkGraceBody g;
  g.network = 1000;
  ASSERT_TRUE(c.request(HB_ADAPTER_GRACE_REQ, 0, encode_body(g, kHostOrder)));
  ASSERT_TRUE(c.wait_for(HB_ADAPTER_GRACE, r));
  EXPECT_EQ(r.h.value, HB_NO_SUCH_NETWORK);
  // gtest evaluates the streamed message only when the check fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(topo.actions().empty()) << "an offset outside 0..47 reached the daemon: " << topo.actions().front();
}

TEST_F(ClientRequests, ShortBodiesAndUnknownKindsAreRefusedAndTheClientStays) {
  start();
  RawClient c(host->listener_path());
  // The bodies are empty, too short or of a size that doesn't fit the kind, and each has to be
  // refused before anything is read from it as a valid request.
  struct Case {
    int kind;
    BodyBytes body;
    std::int32_t reason;
  } cases[] = {
      {HB_ENABLE_ADAPTER, {}, HB_REFUSED_MALFORMED},
      {HB_CONFIGURE_ADAPTER, {0, 0, 0, 0, 1, 2}, HB_REFUSED_MALFORMED},
      {HB_SUBSCRIBE, BodyBytes(43, 0), HB_REFUSED_MALFORMED},
      {HB_SUBSCRIBE, BodyBytes(12344, 'x'), HB_REFUSED_MALFORMED},
      {HB_UNSUBSCRIBE, BodyBytes(32, 'y'), HB_REFUSED_MALFORMED},
      {HB_CLIENT_HEARTBEAT, {1, 2}, HB_REFUSED_MALFORMED},
      {HB_GET_ADAPTER_STATE, {}, HB_REFUSED_MALFORMED},
  };
  for (const Case& k : cases) {
    ASSERT_TRUE(c.request(k.kind, 0, k.body));
    Reply r;
    ASSERT_TRUE(c.wait_for(HB_REQUEST_REFUSED, r)) << "kind " << k.kind << " with " << k.body.size() << " bytes";
    // A refusal gives its reason in the header's value and repeats the refused kind in the body,
    // so a client with several requests under way can tell which one failed.
    EXPECT_EQ(r.h.value, k.reason) << "kind " << k.kind;
    EXPECT_EQ(word(r), k.kind);
  }
  // These 30 bytes don't even make a full request header, so only the refusal itself is checked,
  // not a kind.
  ASSERT_TRUE(c.send_record(std::vector<std::uint8_t>(30, 9)));
  Reply r;
  ASSERT_TRUE(c.wait_for(HB_REQUEST_REFUSED, r)) << "a record shorter than a request header was not refused";
  // Unknown kinds are logged and nothing else: the next answer is the one to the
  // request that follows them.
  for (int kind : {133, 158, -1}) ASSERT_TRUE(c.request(kind, 0, {}));
  ASSERT_TRUE(c.request(HB_GET_CONFIG_INFO));
  // read() takes the very next reply, whereas wait_for() passes over other kinds. Only read() can
  // show that the unknown requests were not answered.
  ASSERT_TRUE(c.read(r)) << "the client lost its connection over bad requests";
  EXPECT_EQ(r.h.kind, HB_CONFIGURATION_INFO) << "an unknown request kind was answered";
  EXPECT_TRUE(topo.actions().empty());
  EXPECT_TRUE(client_log_has("Unknown Monitor message, Request ID = 158"));
  EXPECT_TRUE(client_log_has("Unknown Monitor message, Request ID = -1"));
}

TEST_F(ClientRequests, ARequestNamingAnotherProcessIsIgnored) {
  start();
  RawClient c(host->listener_path());
  // The last argument is the pid the request claims to come from. The socket still belongs to this
  // process, so the claim and the kernel's information differ by one.
  ASSERT_TRUE(c.request(HB_DISCARD_STALE_MESSAGES, 0, {}, ::getpid() + 1));
  ASSERT_TRUE(c.request(HB_GET_CONFIG_INFO));
  Reply r;
  // The next reply must belong to the second request, which proves that the first was dropped
  // without an answer.
  ASSERT_TRUE(c.read(r));
  EXPECT_EQ(r.h.kind, HB_CONFIGURATION_INFO) << "the request naming another process was answered";
  EXPECT_FALSE(topo.has_action("stale 1")) << "a request claiming another pid was carried out";
  EXPECT_TRUE(client_log_has("2523-030 Client message from pid=(" + std::to_string(::getpid() + 1) + ")"));
}

TEST_F(ClientRequests, SimulatedDeathMakesTheClientCritical) {
  start();
  RawClient c(host->listener_path());
  IntBody b;
  b.value = -2;
  ASSERT_TRUE(c.request(HB_SIMULATE_DEATH, 0, encode_body(b, kHostOrder)));
  b.value = -1;
  ASSERT_TRUE(c.request(HB_SIMULATE_DEATH, 0, encode_body(b, kHostOrder)));
  ASSERT_TRUE(c.request(HB_GET_CONFIG_INFO));
  Reply r;
  ASSERT_TRUE(c.wait_for(HB_CONFIGURATION_INFO, r));
  // Comparing the whole list requires exactly one action: -2 must leave no trace and -1 must be
  // passed on with the client marked critical.
  EXPECT_EQ(topo.actions(), std::vector<std::string>{"simulate -1 critical"})
      << "a period of -2 was taken, or -1 did not make the client critical";
}

TEST_F(ClientRequests, DownHintsAreLoggedAndChangeNothing) {
  start();
  RawClient c(host->listener_path());
  ASSERT_TRUE(c.request(HB_NODE_IS_DOWN, 4));
  ASSERT_TRUE(c.request(HB_ADAPTER_MAY_BE_DOWN, static_cast<std::int32_t>(ip("10.0.0.2"))));
  ASSERT_TRUE(c.request(HB_GET_CONFIG_INFO));
  Reply r;
  ASSERT_TRUE(c.wait_for(HB_CONFIGURATION_INFO, r));
  // skipped() holds the replies that wait_for() passed over on its way to the configuration, so an
  // answer to either hint would show up there.
  EXPECT_TRUE(c.skipped().empty()) << "a down hint was answered";
  EXPECT_TRUE(client_log_has("HB_NODE_IS_DOWN from client"));
  EXPECT_TRUE(client_log_has("for adapter 10.0.0.2"));
  EXPECT_TRUE(topo.actions().empty());
}

TEST_F(ClientRequests, ConfigurationSentByAClientIsOnlyLogged) {
  start();
  Hb_Configuration cfg;
  cfg.local_node_number = 9;
  Hb_Adapter a;
  a.Hb_ip_address = ip("192.168.4.4");
  a.Hb_network = 2;
  // The newline tests the logging of text supplied by a client: it must appear as '?', or a client
  // could start a log line of its own.
  std::strcpy(a.Hb_adapter_type, "eth\n2");
  cfg.adapters.push_back(a);
  std::vector<std::uint8_t> body = encode_configuration(cfg, kHostOrder);
  // The header takes 20 bytes and the one adapter 28, so 12 are left, less than one network record
  // of 64. The adapter is logged but no network.
  body.resize(60);  // only what a request carries of the full form
  RawClient c(host->listener_path());
  ASSERT_TRUE(c.request(HB_SEND_CONFIG_INFO, 0, body));
  // The test waits for no reply here, so the log line is the sign that the request was handled;
  // the checks after it rely on that.
  EXPECT_TRUE(client_log_has("Local node number 9.", 2000));
  EXPECT_TRUE(client_log_has("[0 2] eth?2: 192.168.4.4.")) << "a control character from a client reached the log";
  // A network line is the name, a dot, the type and a dot, so records with neither would be logged
  // as ". .".
  EXPECT_FALSE(client_log_has(". .", 200)) << "network lines were logged though no network record arrived";

  // The compacted form, as the daemon's own configuration reply carries it: its 48
  // network records follow the adapters and are logged too.
  cfg.local_node_number = 10;
  std::strcpy(cfg.networks[0].Hb_network_name, "ip_net_0");
  std::strcpy(cfg.networks[0].Hb_network_type, "ether");
  std::strcpy(cfg.networks[47].Hb_network_name, "last\tnet");
  // Node number 10 instead of 9 tells this request's log lines from those of the first, as both
  // are in the same captured log. The first and the last network are filled in to cover both ends
  // of the 48 records.
  ASSERT_TRUE(c.request(HB_SEND_CONFIG_INFO, 0, encode_configuration(cfg, kHostOrder)));
  EXPECT_TRUE(client_log_has("Local node number 10.", 2000));
  EXPECT_TRUE(client_log_has("ip_net_0. ether.")) << "the network records that arrived were not logged";
  EXPECT_TRUE(client_log_has("last?net. .")) << "the 48th network record was not logged, or unsafely";
}

// A process of another user: state changes refused, queries answered.
TEST_F(ClientRequests, StateChangesAreForRootOnly) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a client as another user";
  // The client will run as another user, who has to be able to pass through the directory to reach
  // the socket.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  start();
  const int kinds[] = {HB_ENABLE_ADAPTER,         HB_DISABLE_ADAPTER,  HB_IFCONFIG_DOWN,  HB_IFCONFIG_UP,
                       HB_CONFIGURE_ADAPTER,      HB_UNCONFIGURE_ADAPTER, HB_ADAPTER_GRACE_REQ, HB_SIMULATE_DEATH,
                       HB_SWAP_ADAPTERS,          HB_DISCARD_STALE_MESSAGES, HB_DONT_DISCARD_STALE_MESSAGES,
                       HB_DAEMON_ROUTING_REQUEST};
  std::string path = host->listener_path();
  // The child has to change its user for good, which the test process can't do to itself. It uses
  // no gtest checks and leaves through _exit(), so that the fixture's destructors don't run twice;
  // its exit status carries the result.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group is changed first, because after giving up root the process could no longer change
    // it. Status 90 means that the switch failed and 91 that the connection did, so neither says
    // anything about rights.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(90);
    // Connecting only after the change of user makes the kernel report the new user to the daemon.
    RawClient c(path);
    if (!c.ok()) ::_exit(91);
    int refused = 0;
    for (int kind : kinds) {
      // Every kind gets the same eight zero bytes, whatever body it needs, and must still be
      // refused for lack of rights and not as malformed: the rights are checked before the body.
      c.request(kind, 0, BodyBytes(8, 0));
      Reply r;
      if (c.wait_for(HB_REQUEST_REFUSED, r) && r.h.value == HB_REFUSED_NOT_PERMITTED) ++refused;
    }
    if (refused != static_cast<int>(std::size(kinds))) ::_exit(92);
    // The same connection then has to answer a query, so being refused neither disconnects the
    // user nor bars harmless requests.
    c.request(HB_GET_CONFIG_INFO);
    Reply r;
    ::_exit(c.wait_for(HB_CONFIGURATION_INFO, r) ? 0 : 93);
  }
  int status = 0;
  // The test thread blocks here while the child is being answered, so the host must serve its
  // clients without help from this thread.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "92: a user other than root changed the daemon's state or was not told; "
                                       "93: a query of such a user was not answered";
  // rfind() with position 0 is a test for the prefix: actions starting with "removed " are
  // allowed, and any other means that a refused request was carried out.
  for (const std::string& a : topo.actions())
    EXPECT_EQ(a.rfind("removed ", 0), 0u) << "the daemon carried out " << a << " for a non-root user";
  EXPECT_TRUE(client_log_has("may not change the daemon's state"));
}

}  // namespace
