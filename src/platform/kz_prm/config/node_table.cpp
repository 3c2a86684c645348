/*
 * Builds a two-way map between node numbers and IPv4 endpoints from a text table. load reads the
 * whole file and leaves the work to parse, which stops at the first bad line, so a caller gets a
 * complete table or none. Both maps are filled from the same line, which keeps nodeAt and
 * endpointsOf in agreement.
 */
#include "platform/kz_prm/config/node_table.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/kz_prm/prm_types.h"

namespace kzprm {
namespace {

bool parseNumber(const std::string& word, long min, long max, long* out) {
  // The length limit bounds v before any arithmetic; leading zeros count towards it. Signs are
  // refused below because they are not digits.
  if (word.empty() || word.size() > 10) return false;
  long v = 0;
  for (char ch : word) {
    if (ch < '0' || ch > '9') return false;
    v = v * 10 + (ch - '0');
  }
  if (v < min || v > max) return false;
  *out = v;
  return true;
}

}  // namespace

std::string endpointText(const Endpoint& endpoint) {
  char buf[INET_ADDRSTRLEN] = {};
  in_addr a{};
  a.s_addr = endpoint.address;
  inet_ntop(AF_INET, &a, buf, sizeof buf);
  return std::string(buf) + ":" + std::to_string(endpoint.port);
}

std::optional<NodeTable> NodeTable::parse(const std::string& text, std::string* error) {
  NodeTable table;
  std::istringstream in(text);
  std::string line;
  int lineNo = 0;
  auto fail = [&](const std::string& why) {
    *error = "line " + std::to_string(lineNo) + ": " + why;
    return std::nullopt;
  };
  while (std::getline(in, line)) {
    ++lineNo;
    if (auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
    std::istringstream words(line);
    std::string nodeWord, addrWord, portWord, extra;
    if (!(words >> nodeWord)) continue;
    if (!(words >> addrWord >> portWord)) return fail("expected <node> <IPv4 address> <port>");
    if (words >> extra) return fail("unexpected text after the port: \"" + extra + "\"");
    long node = 0, port = 0;
    if (!parseNumber(nodeWord, 0, kPrmMaxNodes - 1, &node)) return fail("node number must be 0..65535");
    in_addr a{};
    // inet_pton writes network order, so the two excluded constants are converted before the
    // comparison.
    if (inet_pton(AF_INET, addrWord.c_str(), &a) != 1 || a.s_addr == htonl(INADDR_ANY) ||
        a.s_addr == htonl(INADDR_BROADCAST))
      return fail("not a usable IPv4 address: \"" + addrWord + "\"");
    if (!parseNumber(portWord, 1, 65535, &port)) return fail("port must be 1..65535");
    Endpoint ep{a.s_addr, static_cast<uint16_t>(port)};
    // emplace leaves an existing entry alone and returns it, so it->second is the node that
    // claimed the endpoint first. An endpoint listed twice for node 3 is stored once; listed for 3
    // and then for 4, it fails the parse.
    auto [it, fresh] = table.byEndpoint_.emplace(ep, static_cast<int>(node));
    if (!fresh) {
      if (it->second != node)
        return fail(endpointText(ep) + " is listed for node " + std::to_string(it->second) +
                    " and node " + std::to_string(node));
      continue;  // the same line twice
    }
    table.byNode_[static_cast<int>(node)].push_back(ep);
  }
  return table;
}

std::optional<NodeTable> NodeTable::load(const std::string& path, std::string* error) {
  std::ifstream f(path);
  if (!f) {
    *error = "cannot read " + path + ": " + std::strerror(errno);
    return std::nullopt;
  }
  std::stringstream ss;
  ss << f.rdbuf();
  std::string why;
  auto table = parse(ss.str(), &why);
  if (!table) *error = path + ", " + why;
  return table;
}

int NodeTable::nodeAt(const Endpoint& endpoint) const {
  auto it = byEndpoint_.find(endpoint);
  return it == byEndpoint_.end() ? -1 : it->second;
}

const std::vector<Endpoint>& NodeTable::endpointsOf(int node) const {
  // A static empty list gives the returned reference something to refer to when the node is not
  // listed.
  static const std::vector<Endpoint> kNone;
  auto it = byNode_.find(node);
  return it == byNode_.end() ? kNone : it->second;
}

}  // namespace kzprm
