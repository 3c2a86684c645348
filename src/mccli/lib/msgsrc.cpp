// Writes the gencat source of "mccli.cat" from the built-in texts:
// mccli_msgsrc <output file>. Every character gencat reads specially (a
// backslash, a line end, a tab, leading or trailing blanks) is escaped.
#include <cstdio>
#include <string>

#include "mccli/lib/mccli_texts.h"
#include "platform/catalog/gencat_source.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: mccli_msgsrc <output>\n");
    return 2;
  }
  FILE* out = std::fopen(argv[1], "w");
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  std::fprintf(out, "$ mccli.cat: written from the built-in texts\n$set %d\n", mccli::kLibSet);
  for (int n = 1; n < mccli::kLibMessageCount; ++n) std::fprintf(out, "%d %s\n", n, kz::catalog::gencat_escape(mccli::lib_text(n)).c_str());
  for (int set = mccli::kSetReslist; set <= mccli::kSetResdeflist; ++set) {
    std::fprintf(out, "$set %d\n", set);
    for (int n = 1; n <= mccli::usage_last(set); ++n)
      if (const char* t = mccli::usage_text(set, n)) std::fprintf(out, "%d %s\n", n, kz::catalog::gencat_escape(t).c_str());
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
