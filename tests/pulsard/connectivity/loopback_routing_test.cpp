// Guards the connectivity layer over real sockets and the system clock. Hosts: three
// engines on their own threads with UDP sockets on 127.0.0.2-4 (one port) and their
// own System V route tables. They learn each other's nodes (joins reported), publish
// valid routes that a reader process sees, and route a client's payload to a real UDP
// socket on 127.0.0.4 (the messaging port) and to the local loopback path, while a
// payload for another port never arrives. Only loopback addresses are used.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "loopback_hosts.h"
#include "pulsard/connectivity/connectivity_layer.h"
#include "pulsard/connectivity/daemon_routing_codec.h"
#include "pulsard/connectivity/nct_shared_memory.h"
#include "pulsard/protocol/message_kinds.h"

namespace {

using namespace loophosts;

constexpr int kNodes = 3;
const timeval kT{0, 200000};
constexpr int kF = 4;

// What one host told its clients.
struct Reports final : public ConnectivityServices {
  std::mutex mutex;
  std::set<int> joined;
  void node_notification(Hb_Adapter_Event event, const Hb_Boolean* nodes, const std::string&) override {
    std::lock_guard<std::mutex> lock(mutex);
    if (event == Hb_Join)
      for (int n = 0; n < kNodeCount; ++n)
        if (nodes[n]) joined.insert(n);
  }
};

struct Host {
  std::unique_ptr<UdpModule> module;
  Reports reports;
  std::unique_ptr<LoopbackInterfaces> interfaces;
  std::unique_ptr<NctSharedMemory> shm;
  std::unique_ptr<ConnectivityLayer> layer;
  SystemClock clock;
  std::unique_ptr<ProtocolEngine> engine;
  std::string socket_path;
  std::thread thread;
};

class TempDir {
 public:
  TempDir() {
    char t[] = "/tmp/connloop.XXXXXX";
    const char* d = mkdtemp(t);
    path = d != nullptr ? d : "";
  }
  ~TempDir() {
    for (const std::string& f : files) std::remove(f.c_str());
    rmdir(path.c_str());
  }
  std::string file(const std::string& name) {
    files.push_back(path + "/" + name);
    FILE* f = std::fopen(files.back().c_str(), "w");
    if (f != nullptr) std::fclose(f);
    return files.back();
  }
  std::string path;
  std::vector<std::string> files;
};

bool wait_for(const std::function<bool()>& pred, double seconds) {
  const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
  while (!pred()) {
    if (Clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

// Reads one datagram within the time; empty when none came.
std::string receive(int sock, int ms) {
  pollfd pfd{sock, POLLIN, 0};
  if (::poll(&pfd, 1, ms) <= 0) return "";
  char buf[12000];
  const ssize_t n = ::recv(sock, buf, sizeof buf, MSG_DONTWAIT);
  return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : "";
}

TEST(LoopbackRouting, EnginesLearnEachOtherPublishRoutesAndDeliverARoutedPayload) {
  int port = 0;
  std::vector<int> socks;
  if (!bind_same_port(kNodes, socks, port)) GTEST_SKIP() << "could not bind 127.0.0.2-4 on one port";
  // The messaging port: a socket of node 3 (127.0.0.4) and one on 127.0.0.1 for node 1.
  const int prm_remote = bind_udp(loop_addr(2), 0);
  const int prm_port = prm_remote >= 0 ? port_of(prm_remote) : 0;
  const int prm_local = bind_udp(htonl(INADDR_LOOPBACK), prm_port);
  if (prm_remote < 0 || prm_local < 0) GTEST_SKIP() << "could not bind the messaging port on 127.0.0.4 and 127.0.0.1";
  const int other = bind_udp(loop_addr(2), 0);  // a service on another port of node 3

  TempDir dir;
  std::vector<Host> hosts(kNodes);
  for (int i = 0; i < kNodes; ++i) {
    Host& h = hosts[static_cast<std::size_t>(i)];
    h.module = std::make_unique<UdpModule>(socks[static_cast<std::size_t>(i)], loop_addr(i), port);
    h.interfaces = std::make_unique<LoopbackInterfaces>(loop_addr(i));
    h.socket_path = dir.file("server_socket." + std::to_string(i));
    NctShmSetup setup;
    h.shm = NctSharedMemory::create(h.socket_path, 1, setup);
    ASSERT_NE(h.shm, nullptr) << "host " << i << ": shared memory set-up failed, errno " << setup.err_no;
    ConnectivitySettings cs;
    cs.routing = DaemonRoutingPolicy({static_cast<std::uint16_t>(prm_port)});
    h.layer = std::make_unique<ConnectivityLayer>(nullptr, &h.reports, nullptr, cs);
    EngineWiring wiring;
    wiring.clock = &h.clock;
    wiring.modules = h.module.get();
    wiring.hooks = h.layer.get();
    wiring.fragmenter = &h.layer->fragmenter();
    wiring.interfaces = h.interfaces.get();
    h.engine = std::make_unique<ProtocolEngine>(wiring, loopback_settings(i));
    h.layer->attach(*h.engine);
    h.module->set_engine(h.engine.get());
    const NetworkConfig cfg = loopback_network(i, kNodes, kT, kF);
    ASSERT_TRUE(h.engine->install_network(cfg));
    h.engine->finish_configuration();
    {
      EngineScope scope(*h.engine);
      h.layer->configure(h.shm.get());
    }
  }
  for (Host& h : hosts) h.thread = run_engine(*h.engine, *h.module);
  auto stop_all = [&] {
    for (Host& h : hosts) stop_engine(*h.module, h.thread);
    for (int s : socks) ::close(s);
    for (int s : {prm_remote, prm_local, other}) ::close(s);
  };
  struct Stopper {
    std::function<void()> fn;
    ~Stopper() { fn(); }
  } stopper{stop_all};

  const bool learned = wait_for(
      [&] {
        for (int i = 0; i < kNodes; ++i) {
          std::lock_guard<std::mutex> lock(hosts[static_cast<std::size_t>(i)].reports.mutex);
          if (hosts[static_cast<std::size_t>(i)].reports.joined.size() != kNodes - 1) return false;
        }
        return true;
      },
      30);
  ASSERT_TRUE(learned) << "the three hosts did not report each other's nodes joined within 30 s";

  // A reader on host 1 sees a valid route to every node in the published table.
  NctSnapshot snap;
  ASSERT_TRUE(wait_for(
      [&] {
        if (!read_nct_snapshot(hosts[0].socket_path, snap)) return false;
        for (int n = 1; n <= kNodes; ++n)
          if (snap.routes[static_cast<std::size_t>(n)].sequence_number != snap.config.sequence_number) return false;
        return snap.config.sequence_number != 0;
      },
      10))
      << "host 1's published table never showed routes to all three nodes";
  EXPECT_EQ(snap.routes[3].length, 1);
  EXPECT_EQ(snap.routes[3].ip_option.address[0], loop_addr(2)) << "the route to node 3 is not 127.0.0.4";
  EXPECT_EQ(snap.routes[1].ip_option.address[0], kLoopbackRouteAddress);

  auto route_from_host1 = [&](std::vector<std::int32_t> dests, int to_port, const std::string& payload) {
    daemon_routing_request r{};
    r.port_number = static_cast<std::uint32_t>(to_port);
    r.ttl = 3;
    r.daemon_routing_version = 1;
    r.msg.assign(payload.begin(), payload.end());
    const std::vector<std::uint8_t> body = encode_daemon_routing(r, dests);
    ConnectivityLayer* layer = hosts[0].layer.get();
    ProtocolEngine* engine = hosts[0].engine.get();
    hosts[0].module->post([layer, engine, body] {
      EngineScope scope(*engine);
      layer->router().handle_daemon_routing_request(body.data(), body.size());
    });
  };
  route_from_host1({3}, prm_port, "to node three");
  EXPECT_EQ(receive(prm_remote, 3000), "to node three") << "node 3's messaging port did not get the payload";
  route_from_host1({1}, prm_port, "to myself");
  EXPECT_EQ(receive(prm_local, 3000), "to myself") << "the local payload did not reach the loopback port";
  route_from_host1({3}, port_of(other), "not for you");
  EXPECT_EQ(receive(other, 1000), "") << "a payload reached a port that is not the messaging port";
}

}  // namespace
