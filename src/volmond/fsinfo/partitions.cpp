/*
 * Turns the text of the kernel's partition list into Partition records in one pass; the heading
 * and blank lines drop out because sscanf cannot fill four fields from them.
 */
#include "volmond/fsinfo/partitions.h"

#include <cctype>
#include <cstdio>
#include <string>

namespace volmon {

std::vector<Partition> parse_partitions(std::string_view text) {
  std::vector<Partition> out;
  std::size_t pos = 0;
  while (pos < text.size() && out.size() < kMaxPartitions) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    // Without a final newline this lands one past the end, which ends the loop.
    pos = end + 1;
    if (line.size() > 127) continue;
    std::string l(line);
    Partition p;
    char name[128] = {0};
    // The length check above keeps the name within its 128 bytes, terminator included.
    if (std::sscanf(l.c_str(), " %d %d %llu %127s", &p.major, &p.minor, &p.blocks, name) != 4) continue;
    p.name = name;
    if (p.name.empty() || !std::isdigit(static_cast<unsigned char>(p.name.back()))) continue;
    if (p.name.find('/') != std::string::npos || p.name[0] == '.') continue;
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace volmon
