// The records of one id in the daemon's trace, as their texts (what follows
// the component and the record id on each line), in order: for the tests of
// what the daemon writes there (its dumps).
#pragma once

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace kz::test {

inline std::vector<std::string> trace_records(const std::string& trace, int id) {
  std::vector<std::string> out;
  std::istringstream in(trace);
  std::string line;
  const std::string mark = " " + std::to_string(id) + " ";
  while (std::getline(in, line)) {
    std::size_t at = line.find(" _MCD");
    if (at != std::string::npos) at = line.find(' ', at + 1);
    if (at != std::string::npos && line.compare(at, mark.size(), mark) == 0) out.push_back(line.substr(at + mark.size()));
  }
  return out;
}

inline std::vector<std::string> trace_file_records(const std::string& path, int id) {
  std::ifstream f(path);
  return trace_records(std::string(std::istreambuf_iterator<char>(f), {}), id);
}

}  // namespace kz::test
