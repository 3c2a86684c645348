// Fuzz target of the security configuration file's reader: the bytes are a
// file's text, parsed as the reader parses what it read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/kz_mal/mal_config.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  sec_config_rec_s* list = nullptr;
  int count = 0;
  int rc = sec__parse_config_text(text.data(), size, &list, &count);
  int seen = 0;
  for (sec_config_rec_s* r = list; r; r = r->next, ++seen) {
    // Every record holds a mnemonic starting with a letter and a path.
    if (!r->mnemonic || !r->path || !r->path[0] || !((r->mnemonic[0] | 0x20) >= 'a' && (r->mnemonic[0] | 0x20) <= 'z'))
      std::abort();
    for (sec_config_rec_s* o = list; o != r; o = o->next)
      if (o->code == r->code || std::strcmp(o->mnemonic, r->mnemonic) == 0 || o->priority == r->priority) std::abort();
  }
  if (seen != count || (rc != 0 && (list || count))) std::abort();
  sec__free_config_recs(list);
  return 0;
}
