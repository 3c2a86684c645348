// The peer-domain node table: node number -> addresses and ports, read from the
// text file described in prm.h ("<node> <IPv4 address> <UDP port>" per line).
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kzprm {

// One address of a node, the address in network order.
struct Endpoint {
  uint32_t address = 0;
  uint16_t port = 0;
  bool operator==(const Endpoint&) const = default;
  auto operator<=>(const Endpoint&) const = default;
};

// Printable "a.b.c.d:port".
std::string endpointText(const Endpoint& endpoint);

class NodeTable {
 public:
  // Parses the text of a table file. On failure returns nothing and puts a
  // message naming the line in *error.
  static std::optional<NodeTable> parse(const std::string& text, std::string* error);

  // Reads and parses a file; the same failure contract as parse.
  static std::optional<NodeTable> load(const std::string& path, std::string* error);

  // The node whose line matches endpoint, or -1.
  int nodeAt(const Endpoint& endpoint) const;

  // The node's addresses in file order; empty when the node is not listed.
  const std::vector<Endpoint>& endpointsOf(int node) const;

  bool contains(int node) const { return byNode_.count(node) != 0; }
  const std::map<int, std::vector<Endpoint>>& nodes() const { return byNode_; }

 private:
  std::map<int, std::vector<Endpoint>> byNode_;
  std::map<Endpoint, int> byEndpoint_;
};

}  // namespace kzprm
