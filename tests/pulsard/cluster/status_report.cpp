/*
 * Parses the report in one pass over its lines. A network row opens a new entry, and the detail
 * and interval lines after it fill that entry until the next row, so the order of lines matters.
 * Lines that fit no pattern are skipped, and an empty text gives an inactive report without
 * networks.
 */
#include "tests/pulsard/cluster/status_report.h"

#include <regex>
#include <sstream>

namespace topo_test {

// The pointer leads into this report's own vector, so it must not outlive the report or a change
// to that vector.
const NetworkStatus* StatusReport::network(const std::string& name) const {
  for (const NetworkStatus& n : networks)
    if (n.name == name) return &n;
  return nullptr;
}

StatusReport parse_status_report(const std::string& text) {
  static const std::regex subsystem(R"(^\s*\S+\s+\S+\s+\d+\s+active\s*$)");
  static const std::regex row(R"(^(\S+)\s+\[\s*(\d+)\]\s+(\d+)\s+(\d+)\s+([SUD])\s+(\S+)(?:\s+(\S+))?\s*$)");
  static const std::regex detail(R"(^\s+\[\s*(\d+)\]\s+(\S+)(?:\s+(\S+)\s+(\S+))?\s*$)");
  static const std::regex interval(R"(HB Interval = ([0-9.]+) secs\. Sensitivity = (\d+) missed beats)");
  StatusReport r;
  r.text = text;
  std::istringstream in(text);
  std::string line;
  NetworkStatus* cur = nullptr;
  while (std::getline(in, line)) {
    std::smatch m;
    if (std::regex_match(line, subsystem)) {
      r.active = true;
    } else if (std::regex_match(line, m, row) && m[1].str() != "Network") {
      r.networks.push_back({});
      // Taken afresh for each row, because push_back may move the entries and leave an older
      // pointer dangling.
      cur = &r.networks.back();
      cur->name = m[1].str();
      cur->offset = std::stoi(m[2].str());
      cur->defined = std::stoi(m[3].str());
      cur->members = std::stoi(m[4].str());
      cur->state = m[5].str()[0];
      cur->adapter = m[6].str();
      cur->group = m[7].matched ? m[7].str() : "";
    } else if (cur && line.find("Default:") == std::string::npos && std::regex_search(line, m, interval)) {
      cur->interval_seconds = std::stod(m[1].str());
      cur->sensitivity = std::stoi(m[2].str());
    } else if (cur && std::regex_match(line, m, detail) && cur->interface.empty() && m[2].str()[0] != '(') {
      cur->interface = m[2].str();
      if (m[3].matched) {
        cur->adapter_instance = m[3].str();
        cur->group_instance = m[4].str();
      }
    }
  }
  return r;
}

}  // namespace topo_test
