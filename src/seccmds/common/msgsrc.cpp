// Writes the gencat source of one of the security commands' catalogs from
// their built-in texts: msgsrc <kzseclib|kzhba|dvxKRB5> <output file>.
// Every character that gencat would read specially (a backslash, a line
// end, a tab, leading blanks) is written as an escape.
#include <cstdio>
#include <cstring>
#include <string>

#include "seccmds/common/dvxkrb5_texts.h"
#include "seccmds/common/kzhba_texts.h"
#include "seccmds/common/kzseclib_texts.h"
#include "platform/catalog/gencat_source.h"

int main(int argc, char **argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: msgsrc <kzseclib|kzhba|dvxKRB5> <output>\n");
    return 2;
  }
  const char *(*text)(int) = nullptr;
  bool (*has)(int) = nullptr;
  int set = 1, count = 0;
  if (std::strcmp(argv[1], "kzseclib") == 0) {
    text = seccmd::kzseclib_text, has = seccmd::kzseclib_has_text, set = seccmd::kKzseclibSet,
    count = seccmd::kKzseclibCount;
  } else if (std::strcmp(argv[1], "kzhba") == 0) {
    text = seccmd::kzhba_text, has = seccmd::kzhba_has_text, set = seccmd::kKzhbaSet, count = 200;
  } else if (std::strcmp(argv[1], "dvxKRB5") == 0) {
    text = seccmd::dvxkrb5_text, has = seccmd::dvxkrb5_has_text, set = seccmd::kDvxKrb5Set, count = 200;
  } else {
    std::fprintf(stderr, "msgsrc: unknown catalog %s\n", argv[1]);
    return 2;
  }
  FILE *out = std::fopen(argv[2], "w");
  if (!out) {
    std::perror(argv[2]);
    return 1;
  }
  std::fprintf(out, "$ Generated from the built-in texts; edit those, not this file.\n$set %d\n", set);
  for (int n = 1; n < count; ++n)
    if (has(n)) std::fprintf(out, "%d %s\n", n, kz::catalog::gencat_escape(text(n)).c_str());
  return std::fclose(out) == 0 ? 0 : 1;
}
