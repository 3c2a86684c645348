// Writes the gencat source of "ZEQ.Prober.cat" from the built-in texts:
// prober_msgsrc <output file>. Every character gencat reads specially (a
// backslash, a line end, a tab, leading or trailing blanks) is escaped.
#include <cstdio>
#include <string>

#include "proberd/messages/prober_messages.h"

namespace {

std::string escape(const char* text) {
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

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: prober_msgsrc <output>\n");
    return 2;
  }
  FILE* out = std::fopen(argv[1], "w");
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  std::fprintf(out, "$ ZEQ.Prober.cat: written from the built-in texts\n$set %d\n", prober::kSet);
  for (int n = 1; n < prober::kMsgCount; ++n) std::fprintf(out, "%d %s\n", n, escape(prober::text(n)).c_str());
  return std::fclose(out) == 0 ? 0 : 1;
}
