/*
 * Loads name and id pairs from text files into one shared vector and answers lookups by binary
 * search. Loading only appends, so sort_class_id_cache must run after the last addition and before
 * the first lookup. For a name listed twice the entry added first wins, since the stable sort
 * keeps it ahead and the search stops at the first match.
 */
#include "tavd/cdef/class_ids.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "proto/cdef/cdef_model.h"
#include "tavd/core/trace_points.h"

std::vector<class_id_entry> class_id_cache;

namespace {
constexpr std::size_t kMaxLine = 80;
}

int cache_class_ids_from_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return -1;
  std::ostringstream s;
  s << in.rdbuf();
  const std::string text = s.str();
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t nl = text.find('\n', at);
    if (nl == std::string::npos) break;  // a last line without a newline is ignored
    std::string line = text.substr(at, nl - at);
    // Moved on before the checks, so that a skipped line cannot be read again forever.
    at = nl + 1;
    if (line.empty() || line[0] == ' ' || line[0] == '\t' || line[0] == '#' || line.size() > kMaxLine) continue;
    std::size_t e = line.find_first_of(" \t");
    if (e == std::string::npos) continue;
    std::string name = line.substr(0, e);
    std::size_t n = line.find_first_not_of(" \t", e);
    if (n == std::string::npos) continue;
    const char* num = line.c_str() + n;
    // Keeps out signs, which strtoull would accept, wrapping a negative number.
    if (*num < '0' || *num > '9') continue;
    char* end = nullptr;
    errno = 0;
    // Base 0 takes C notation: "0x1F" gives 31 and "010" gives 8.
    unsigned long long v = std::strtoull(num, &end, 0);
    std::uint16_t id = static_cast<std::uint16_t>(v);  // truncated to 16 bits
    // An id of 0x1FFF or more would index past the class tables (0x1FFF is
    // "no class" everywhere, and a handle carries 13 bits): it stays out.
    if (id >= 0x1FFF) {
      tavd_trace(TRC_CONFIG, 0, 30, "cfgdata: class id file %s: entry %s %u is not used\n", path.c_str(), name.c_str(),
                 static_cast<unsigned>(id));
      continue;
    }
    cache_class_id(name, id);
  }
  return 0;
}

void cache_class_id(const std::string& name, std::uint16_t id) { class_id_cache.push_back({id, name}); }

void sort_class_id_cache() {
  std::stable_sort(class_id_cache.begin(), class_id_cache.end(),
                   [](const class_id_entry& a, const class_id_entry& b) { return std::strcmp(a.name.c_str(), b.name.c_str()) < 0; });
}

std::uint16_t class_id_cache_lookup(const std::string& name) {
  // Must compare as the sort does. With "A" and "C" cached, "B" lands on "C", hence the name check
  // below.
  auto it = std::lower_bound(class_id_cache.begin(), class_id_cache.end(), name,
                             [](const class_id_entry& e, const std::string& n) { return std::strcmp(e.name.c_str(), n.c_str()) < 0; });
  if (it == class_id_cache.end() || it->name != name) return 0x1FFF;
  return it->id;
}

void clear_class_id_cache() { class_id_cache.clear(); }
