// Writes the gencat source of "srcli.cat" from the built-in texts:
// srcli_msgsrc <output file>.
#include <cstdio>

#include "platform/catalog/gencat_source.h"
#include "srcli/lib/srcli_texts.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: srcli_msgsrc <output>\n");
    return 2;
  }
  FILE* out = std::fopen(argv[1], "w");
  if (!out) {
    std::perror(argv[1]);
    return 1;
  }
  std::fprintf(out, "$ %s: written from the built-in texts\n", srcli::kCatalogName);
  for (const int* set = srcli::kAllSets; *set; ++set) {
    std::fprintf(out, "$set %d\n", *set);
    for (int n = 1; n <= srcli::last_number(*set); ++n)
      if (const char* t = srcli::builtin_text(*set, n))
        std::fprintf(out, "%d %s\n", n, kz::catalog::gencat_escape(t).c_str());
  }
  return std::fclose(out) == 0 ? 0 : 1;
}
