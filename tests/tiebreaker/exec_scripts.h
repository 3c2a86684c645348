// Small tie-breaker programs for the EXEC tests: shell scripts in a private
// root-owned directory (mode 0700 under the sticky temporary directory, so the
// module trusts them), each logging its arguments one per line to "calls".
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/platform/kz_cu/temp_dir.h"

namespace tbtest {

class Scripts {
 public:
  // A program `name` whose body follows a line that logs "$@" (and a blank line).
  std::string write(const std::string& name, const std::string& body, mode_t mode = 0755) {
    std::string path = dir_.file(name);
    dir_.write(name, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done >> " + dir_.file("calls") +
                         "\necho >> " + dir_.file("calls") + "\n" + body + "\n");
    ::chmod(path.c_str(), mode);
    return path;
  }
  // A program that exits with the code per operation given, 0 for the others.
  std::string by_operation(const std::string& name, const std::vector<std::pair<std::string, int>>& codes) {
    std::string body = "case \"$1\" in\n";
    for (const auto& [op, code] : codes) body += op + ") exit " + std::to_string(code) + " ;;\n";
    body += "esac\nexit 0";
    return write(name, body);
  }
  // Every run so far, each the list of its arguments.
  std::vector<std::vector<std::string>> calls() const {
    std::vector<std::vector<std::string>> out;
    std::istringstream in(dir_.read("calls"));
    std::vector<std::string> cur;
    for (std::string line; std::getline(in, line);) {
      if (line.empty()) {
        out.push_back(cur);
        cur.clear();
      } else {
        cur.push_back(line);
      }
    }
    return out;
  }
  // The operations run so far, in order.
  std::vector<std::string> operations() const {
    std::vector<std::string> out;
    for (const auto& c : calls()) out.push_back(c.empty() ? "" : c[0]);
    return out;
  }
  void forget_calls() const { ::unlink(dir_.file("calls").c_str()); }
  std::string file(const std::string& name) const { return dir_.file(name); }
  std::string read(const std::string& name) const { return dir_.read(name); }
  const std::string& path() const { return dir_.path(); }

 private:
  kz::test::TempDir dir_;
};

}  // namespace tbtest
