/*
 * Pure string checks: a refused path comes back as an empty string, a refused directory name as
 * false.
 */
#include "srtools/format/table_names.h"

#include <cstddef>

namespace kz::srtools {

std::string table_file_name(const std::string& path) {
  if (path.size() < 2 || path[0] != '/' || path.size() > 4096) return {};
  std::string out;
  std::size_t part = 0;
  for (std::size_t i = 1; i <= path.size(); ++i) {
    // A closing "/" is supplied past the end, so the last part is checked like the others; "/a/"
    // is refused for its empty second part.
    char c = i < path.size() ? path[i] : '/';
    if (c == '/') {
      if (part == 0 || part > 255) return {};
      if (i < path.size()) out.push_back(',');
      part = 0;
      continue;
    }
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f || c == ',' || (part == 0 && c == '.')) return {};
    out.push_back(c);
    ++part;
  }
  // Parts of legal length can still join into too long a name.
  return out.size() > 255 ? std::string() : out;
}

bool stays_inside(const std::string& name) {
  if (name.empty() || name[0] == '/' || name.size() > 4096) return false;
  std::size_t start = 0;
  // With <=, "a/" still reaches its empty last part and is refused.
  while (start <= name.size()) {
    std::size_t slash = name.find('/', start);
    std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    for (unsigned char c : part)
      if (c < 0x20) return false;
    if (slash == std::string::npos) break;
    start = slash + 1;
  }
  return true;
}

}  // namespace kz::srtools
