#include "nodefleetd/pollers/fping_output.h"

namespace nodefleet {

namespace {

// What the resolver says when a name gives no address (fping prints
// "<name>: <text>", where older ones printed "address not found"): read as
// any other line, it names no target, and the node that cannot even be
// resolved would be shown reachable.
constexpr std::string_view kResolverTexts[] = {
    "Name or service not known",
    "No address associated with hostname",
    "Temporary failure in name resolution",
    "Non-recoverable failure in name resolution",
    "Address family for hostname not supported",
    "nodename nor servname provided, or not known",
    "Servname not supported for ai_socktype",
};

}  // namespace

std::string fping_line_target(std::string_view line) {
  if (line.find("address not found") != std::string_view::npos) return std::string(line.substr(0, line.find(' ')));
  std::size_t colon = line.find(": ");
  if (colon != std::string_view::npos && colon > 0) {
    std::string_view rest = line.substr(colon + 2);
    for (std::string_view t : kResolverTexts)
      if (rest.substr(0, t.size()) == t) return std::string(line.substr(0, colon));
  }
  return std::string(line);
}

std::set<std::string> fping_silent_targets(std::string_view output, bool* anyLine) {
  std::set<std::string> out;
  *anyLine = false;
  std::size_t pos = 0;
  while (pos < output.size()) {
    std::size_t nl = output.find('\n', pos);
    std::size_t end = nl == std::string_view::npos ? output.size() : nl;
    // A blank line names no target: output of blank lines alone changes nothing.
    if (end > pos) {
      *anyLine = true;
      out.insert(fping_line_target(output.substr(pos, end - pos)));
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return out;
}

}  // namespace nodefleet
