// Reading the group daemon's answers to the controller's numbered requests
// in tests: the directory lines of the name server's status (request 777).
#pragma once

#include <map>
#include <regex>
#include <string>
#include <utility>

namespace pg_test {

// Group name -> (group id "<number>.<incarnation>", leader node) of every
// "<gid> <name>: GL: <node> seqNum ..." line.
inline std::map<std::string, std::pair<std::string, std::string>> NsDirectory(const std::string& answer) {
  std::map<std::string, std::pair<std::string, std::string>> out;
  std::regex line(R"((\d+\.\S+) (\S+): GL: (\S+) seqNum)");
  for (std::sregex_iterator it(answer.begin(), answer.end(), line), end; it != end; ++it)
    out[(*it)[2]] = {(*it)[1], (*it)[3]};
  return out;
}

}  // namespace pg_test
