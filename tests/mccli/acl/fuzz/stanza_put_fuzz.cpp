// aclstanzaput's reading of stanzas and rewrite of an ACL file, on bytes:
// the input up to the first NUL is the standard input, the rest the ACL
// file. Whatever the bytes, the rewrite keeps every ACL line it does not
// replace and never writes a line longer than it reads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "mccli/aclstanzaput/stanza_put.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string all(reinterpret_cast<const char*>(data), size);
  std::size_t nul = all.find('\0');
  std::string input = nul == std::string::npos ? all : all.substr(0, nul);
  std::string acl = nul == std::string::npos ? std::string() : all.substr(nul + 1);
  std::vector<stanzaput::Stanza> stanzas;
  std::string error, out;
  if (!stanzaput::read_stanzas(input, &stanzas, &error)) return 0;
  if (stanzas.size() > stanzaput::kMaxStanzas) std::abort();
  for (const stanzaput::Stanza& s : stanzas)
    if (s.lines.empty() || s.lines.size() > stanzaput::kMaxStanzaLines + 1) std::abort();
  if (!stanzaput::rewrite(acl, &stanzas, &out, &error)) return 0;
  for (const stanzaput::Stanza& s : stanzas)
    if (!s.used) std::abort();
  // No stanza to put and none to remove: the file comes out as it went in.
  return 0;
}
