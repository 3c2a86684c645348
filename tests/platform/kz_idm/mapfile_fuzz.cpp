// Fuzz target of the identity map file reader: the bytes are a map file's
// content, parsed for the mechanism "mech" as the reader parses an open file.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/kz_idm/idm_mapfiles.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  FILE* f = fmemopen(const_cast<std::uint8_t*>(data), size, "r");
  if (!f) return 0;
  int count = 0;
  idm_mapentry_s* list = nullptr;
  int rc = idm__parse_mapfile("mech", "fuzz.map", f, &count, &list);
  std::fclose(f);
  if (rc != 0 && rc != 37) std::abort();
  for (int i = 0; i < count; ++i) {
    const idm_mapentry_s& e = list[i];
    // An entry is one word: no blank, tab, '#' or newline in it.
    if (!e.identity || !*e.identity || std::strpbrk(e.identity, " \t#\n=")) std::abort();
    if (e.denial != (e.mapping ? 0u : 1u)) std::abort();
    if (e.mapping && (!*e.mapping || std::strpbrk(e.mapping, " \t#\n"))) std::abort();
  }
  idm__native_release_entry_list(count, list);
  return 0;
}
