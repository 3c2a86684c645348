#include "platform/catalog/gencat_source.h"

#include <cstdio>

namespace kz::catalog {

std::string gencat_escape(const char* text) {
  std::string out;
  bool leading = true;
  for (const char* p = text; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c == ' ' && (leading || p[1] == '\0')) out += "\\040";
    else if (c < 0x20 || c == 0x7f) {
      char b[8];
      std::snprintf(b, sizeof b, "\\%03o", c);
      out += b;
    } else out += static_cast<char>(c);
    if (c != ' ') leading = false;
  }
  return out;
}

int gencat_source_main(const kz_msg_table_t& table, const char* program, int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <output>\n", program);
    return 2;
  }
  FILE* out = std::fopen(argv[1], "w");
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  std::fprintf(out, "$ %s: written from the built-in texts\n$set %d\n", table.catalog, table.set);
  for (int n = 1; n < table.count; ++n) std::fprintf(out, "%d %s\n", n, gencat_escape(default_text(table, n)).c_str());
  return std::fclose(out) == 0 ? 0 : 1;
}

}  // namespace kz::catalog
