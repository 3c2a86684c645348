/*
 * Turns the printed output of the test clients into structs the cluster tests can check. Events
 * are parsed line by line, and a group answer is picked out of the parsed events; route answers
 * have patterns of their own. Lines that fit no pattern are skipped, so other output may be mixed
 * in.
 */
#include "tests/pulsard/cluster/client_events.h"

#include <regex>
#include <sstream>

namespace topo_test {

std::optional<ClientEvent> parse_client_event(const std::string& line) {
  static const std::regex head(R"(^event (\S+) group (\S+) status (Stable|Unstable)(.*)$)");
  std::smatch m;
  if (!std::regex_match(line, m, head)) return std::nullopt;
  ClientEvent e;
  e.event = m[1].str();
  e.subscription = m[2].str();
  e.stable = m[3].str() == "Stable";
  e.line = line;
  std::string rest = m[4].str();
  // From " nodes: 1 3 seq 7" this takes 1 and 3 and stops at "seq".
  if (auto at = rest.find(" nodes:"); at != std::string::npos) {
    std::istringstream in(rest.substr(at + 7));
    std::string w;
    while (in >> w) {
      if (w == "ffdc" || w == "seq") break;
      try {
        e.nodes.push_back(std::stoi(w));
      } catch (const std::exception&) {
        // A word that is no number ends the list; the event is still returned with the nodes read
        // so far.
        break;
      }
    }
  } else if (rest.find(" adapters:") != std::string::npos) {
    // "3(addr inc 1f removed)" gives number 3 and address "addr"; a removed adapter is listed like
    // the others. An unknown number becomes -1.
    static const std::regex adapter(R"((\d+|unknown)\((\S+) inc [0-9a-f]+( removed)?\))");
    for (std::sregex_iterator it(rest.begin(), rest.end(), adapter), end; it != end; ++it) {
      ClientAdapter a;
      a.number = (*it)[1].str() == "unknown" ? -1 : std::stoi((*it)[1].str());
      a.address = (*it)[2].str();
      e.adapters.push_back(a);
    }
  }
  return e;
}

std::vector<ClientEvent> parse_client_events(const std::string& output) {
  std::vector<ClientEvent> out;
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line))
    if (auto e = parse_client_event(line)) out.push_back(*e);
  return out;
}

RouteAnswer parse_route_answer(const std::string& output) {
  RouteAnswer r;
  r.output = output;
  static const std::regex found(R"(^route to node \d+: (\d+) hops?:((?: \S+)+)$)");
  static const std::regex none(R"(^route to node \d+: none$)");
  std::istringstream in(output);
  std::string line;
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_match(line, m, none)) {
      // "none" is a real answer with no hops; answered stays false only when no usable route line
      // is found.
      r.answered = true;
      return r;
    }
    if (std::regex_match(line, m, found)) {
      std::istringstream hops(m[2].str());
      std::string h;
      while (hops >> h) r.hops.push_back(h);
      // The stated count must match the hops listed: "2 hops: 3 4" is accepted, while "3 hops: 3
      // 4" leaves answered false.
      r.answered = r.hops.size() == static_cast<size_t>(std::stoi(m[1].str()));
      return r;
    }
  }
  return r;
}

GroupAnswer parse_group_answer(const std::string& output, const std::string& subscription) {
  GroupAnswer g;
  g.output = output;
  for (const ClientEvent& e : parse_client_events(output)) {
    if (e.event != "Hb_New_Group" || e.subscription != subscription) continue;
    g.answered = true;
    g.stable = e.stable;
    for (const ClientAdapter& a : e.adapters) g.members.push_back(a.address);
    // The first matching event decides; later group changes in the same output are ignored.
    break;
  }
  return g;
}

}  // namespace topo_test
