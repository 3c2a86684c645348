// A scriptable stand-in for the topology daemon's local client socket, for
// tests of the group daemon's heartbeat client and name server: it speaks
// the local client protocol (proto/hb_client) to its clients and sends node
// and adapter events when the test says, so the order of topology events is
// the test's and not a matter of timing.
//
// One thread serves the listening socket and every client; the test's calls
// change the state and queue notifications under a lock and return at once.
// What the topology daemon does for a subscription is copied: the first
// subscription gets the configuration update, a node or network
// subscription with new-group events gets the current membership at once.
// After a simulated-death request the client is critical and every node
// event carries a sequence number it must acknowledge. The socket file is
// created in a directory the test owns; the destructor stops the thread and
// removes it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "proto/hb_client/configuration_record.h"

namespace fake_topo {

struct AdapterSpec {
  int node = 0;
  int offset = 0;               // network offset 0..47
  std::string interface = "eth0";
  std::string address;          // dotted quad
};

struct NetworkSpec {
  int offset = 0;
  std::string name = "ip_net_0";
  std::string type = "ether";
};

struct Config {
  int localNode = 1;
  std::vector<NetworkSpec> networks;
  std::vector<AdapterSpec> adapters;
};

// One adapter as an event names it: its address and its instance word.
struct AdapterId {
  std::string address;
  std::uint32_t instance = 1;
  bool removed = false;  // death only: died because a refresh removed it
};

// What a client did, in order: "subscribe <name> <type> <events>",
// "refused <name>", "unsubscribe <name>", "simulate-death <n>", "ack <seq>", "request <kind>",
// "connected <pid>", "gone".
using ClientLog = std::vector<std::string>;

class FakeTopology {
 public:
  // Listens on `socketPath` with configuration `config`.
  FakeTopology(const std::string& socketPath, Config config);
  ~FakeTopology();
  FakeTopology(const FakeTopology&) = delete;
  FakeTopology& operator=(const FakeTopology&) = delete;

  // Replaces the configuration and sends a configuration update to every client.
  void ChangeConfig(Config config);
  // The node membership: a new group of exactly these nodes, stable or not.
  void NodeNewGroup(const std::set<int>& nodes, bool stable = true);
  void NodeJoin(const std::set<int>& nodes);
  void NodeDeath(const std::set<int>& nodes);
  // The adapter membership of one network.
  void AdapterNewGroup(int offset, const std::vector<AdapterId>& members);
  void AdapterJoin(int offset, const std::vector<AdapterId>& joined);
  void AdapterDeath(int offset, const std::vector<AdapterId>& died);
  void Ffdc(const std::string& id);
  // Subscriptions to the network at this offset are refused (as a daemon at
  // its subscription limit refuses them), until -1 is given.
  void RefuseSubscriptionsTo(int offset);
  // Closes every client connection (the daemon "died").
  void DropClients();

  ClientLog Log() const;
  // Waits until some logged line starts with `prefix`.
  bool WaitForLog(const std::string& prefix, std::chrono::milliseconds timeout) const;
  // Names of the live subscriptions of all clients.
  std::vector<std::string> Subscriptions() const;
  bool WaitForSubscription(const std::string& prefix, std::chrono::milliseconds timeout) const;
  int Clients() const;

 private:
  struct Client;
  void serve();
  void accept_client();
  bool read_client(Client& c);
  void handle(Client& c, int kind, std::int32_t len, const std::uint8_t* body, std::size_t n);
  void send(Client& c, const std::vector<std::uint8_t>& record);
  void node_event(int kind, const std::set<int>& nodes);
  void adapter_event(int kind, int offset, const std::vector<AdapterId>& ids, bool whole);
  void log(const std::string& line);

  std::string path_;
  Config config_;
  std::set<int> nodes_;
  bool stable_ = true;
  std::map<int, std::vector<AdapterId>> groups_;
  std::uint32_t nextSeq_ = 1;
  int refusedOffset_ = -1;
  int listen_ = -1;
  int wake_[2] = {-1, -1};
  bool stop_ = false;
  std::vector<std::unique_ptr<Client>> clients_;
  ClientLog log_;
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::thread thread_;
};

// The compacted configuration of a scripted topology.
Hb_Configuration MakeConfiguration(const Config& c);

}  // namespace fake_topo
