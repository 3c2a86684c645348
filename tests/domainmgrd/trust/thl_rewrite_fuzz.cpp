// A trusted host list as the rewrite could find it on disk (damaged,
// hand-edited or of another writer), rewritten with two new hosts: the new
// list must be a clean run of live records, every name once, the new hosts
// in it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "domainmgrd/trust/thl_update.h"
#include "hostauth/thl/thl_record_codec.h"

namespace {

dmg::ThlRecord record(const char* name, unsigned char seed) {
  unsigned char key[8] = {seed, 1, 2, 3, 4, 5, 6, 7};
  std::size_t n = std::strlen(name);
  sec_thl_entry_s* e = hostauth::thl_encode_record(name, n, 8193, key, sizeof key);
  if (!e) __builtin_trap();
  const auto* p = reinterpret_cast<const unsigned char*>(e);
  dmg::ThlRecord r{std::vector<unsigned char>(p, p + hostauth::thl_record_size(n, sizeof key)), name};
  std::free(e);
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<dmg::ThlRecord> update = {record("beta", 9), record("10.0.0.1", 3)};
  std::vector<unsigned char> out = dmg::rewriteTHLImage(data, size, update);
  std::vector<std::string> names;
  for (std::size_t off = 0; off < out.size();) {
    if (out.size() - off < 4) __builtin_trap();
    std::uint32_t s = std::uint32_t{out[off]} << 24 | std::uint32_t{out[off + 1]} << 16 |
                      std::uint32_t{out[off + 2]} << 8 | out[off + 3];
    std::string name;
    if (s > out.size() - off || !dmg::thlLiveName(out.data() + off, s, &name)) __builtin_trap();
    for (const std::string& n : names)
      if (dmg::thlSameName(n, name)) __builtin_trap();
    names.push_back(name);
    off += s;
  }
  for (const dmg::ThlRecord& u : update) {
    bool found = false;
    for (const std::string& n : names) found = found || dmg::thlSameName(n, u.name);
    if (!found) __builtin_trap();
  }
  return 0;
}
