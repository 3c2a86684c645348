#include "tests/pulsard/cluster/machines_list.h"

#include <stdexcept>

namespace topo_test {

namespace {

void add_line(std::string& out, const std::string& line) {
  // The daemon reads 80 characters a line, newline included.
  if (line.size() + 1 > 80) throw std::invalid_argument("machines list line too long: " + line);
  out += line;
  out += '\n';
}

}  // namespace

std::string machines_list_text(const MachinesListContent& list) {
  std::string out;
  add_line(out, "*InstanceNumber=" + std::to_string(list.instance));
  add_line(out, "*configId=" + std::to_string(list.config_id));
  add_line(out, "*!TS_realm=CLUSTER");
  if (list.log_length > 0) add_line(out, "TS_LogLength=" + std::to_string(list.log_length));
  if (list.fixed_priority > 0) add_line(out, "TS_FixedPriority=" + std::to_string(list.fixed_priority));
  if (list.signing) add_line(out, "*!PuLsArSeCStatus=on");
  for (const NetworkLines& n : list.networks) {
    add_line(out, "Network Name " + n.name);
    add_line(out, "Network Type " + n.type);
    auto us = n.interval.count();
    // Seconds first: the seconds directive clears the fraction.
    add_line(out, "*!TS_Frequency=" + std::to_string(us / 1000000));
    add_line(out, "*!TS_FrequencyFraction=" + std::to_string(us % 1000000));
    add_line(out, "*!TS_Sensitivity=" + std::to_string(n.sensitivity));
    add_line(out, "*!NIM_pathname=" + n.module_path);
    for (const AdapterLine& a : n.adapters)
      add_line(out, std::to_string(a.node) + " " + a.interface + " " + a.address);
  }
  return out;
}

}  // namespace topo_test
