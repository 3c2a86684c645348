// cdeftables: writes a class's C++ definition tables (a manager's attribute
// and action tables and the enums of their ids) from its class definition, at
// build time; class_tables.h says how.
//
//   cdeftables <definition> <header> <source> <include> <namespace> <table>...
//
// <include>: how <source> includes <header>; <table>:
// "<part>:<array>:<enum prefix>[:<count>]". Exit 0 when both files are
// written, 1 otherwise.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cdefasm/class_tables.h"

namespace {

bool write_file(const std::string& path, const std::string& text) {
  std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    if (!(out << text) || !out.flush()) return false;
  }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 7) {
    std::fprintf(stderr, "usage: cdeftables <definition> <header> <source> <include> <namespace> <table>...\n");
    return 1;
  }
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  if (!in || text.str().empty()) {
    std::fprintf(stderr, "cdeftables: cannot read %s\n", argv[1]);
    return 1;
  }
  std::vector<kz::cdefasm::TableSpec> tables;
  for (int i = 6; i < argc; ++i) {
    tables.emplace_back();
    if (!kz::cdefasm::parse_table_spec(argv[i], &tables.back())) {
      std::fprintf(stderr, "cdeftables: \"%s\" is no <part>:<array>:<prefix>[:<count>]\n", argv[i]);
      return 1;
    }
  }
  std::string name = argv[1];
  name = name.substr(name.find_last_of('/') + 1);
  kz::cdefasm::Output out;
  std::string error;
  if (!kz::cdefasm::write_tables(text.str(), name, argv[4], argv[5], tables, &out, &error)) {
    std::fprintf(stderr, "cdeftables: %s\n", error.c_str());
    return 1;
  }
  if (!write_file(argv[2], out.header) || !write_file(argv[3], out.source)) {
    std::fprintf(stderr, "cdeftables: cannot write %s or %s\n", argv[2], argv[3]);
    return 1;
  }
  return 0;
}
