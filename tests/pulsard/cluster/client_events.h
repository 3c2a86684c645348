// What a local client of a topology daemon saw, read from the lines hbwatch
// prints: node and adapter events with their member lists, the answer of a
// route query ("hbwatch -r") and a network's current adapter group.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace topo_test {

// One adapter of an adapter event: "144(10.1.2.3 inc 4329bb6c)".
struct ClientAdapter {
  int number = -1;  // node × 48 + offset; -1 for an unknown adapter
  std::string address{};
  bool operator==(const ClientAdapter& o) const { return number == o.number && address == o.address; }
};

// One "event ..." line of hbwatch.
struct ClientEvent {
  std::string event{};         // "Hb_Death", "Hb_Join", "Hb_New_Group", ...
  std::string subscription{};  // "hbwatch_nodes", "hbwatch_adapters", ...
  bool stable = false;
  std::vector<int> nodes{};               // a node event's nodes
  std::vector<ClientAdapter> adapters{};  // an adapter event's adapters
  std::string line{};
};

// Parses an event line; nothing for other lines.
std::optional<ClientEvent> parse_client_event(const std::string& line);

// Every event line of a client's output, in order.
std::vector<ClientEvent> parse_client_events(const std::string& output);

// The answer of a route query.
struct RouteAnswer {
  bool answered = false;            // hbwatch exited 0 with a route line
  std::vector<std::string> hops{};  // empty when the node cannot be reached
  std::string output{};             // everything hbwatch printed, for messages
};

// Parses "route to node N: K hop(s): A1 ..." or "route to node N: none".
RouteAnswer parse_route_answer(const std::string& output);

// The adapter group a client is given at once when it subscribes to a whole
// network with new-group events (hbwatch -N): the daemon's current group there.
struct GroupAnswer {
  bool answered = false;               // a new-group event of that subscription was printed
  bool stable = false;
  std::vector<std::string> members{};  // addresses, lowest priority first, leader last
  std::string output{};                // everything hbwatch printed, for messages
};

// The first new-group event of `subscription` in a client's output.
GroupAnswer parse_group_answer(const std::string& output, const std::string& subscription);

}  // namespace topo_test
