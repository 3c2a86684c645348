// The text of dmidecode and of dmidump -G read back into structures (type,
// handle, length, named fields), and their comparison field by field for the
// fields both print.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace biostest {

constexpr const char* kDmidecode = "/usr/sbin/dmidecode";

struct Block {
  int type = -1;
  int handle = -1;
  int length = -1;
  std::map<std::string, std::string> fields;
};

std::vector<std::string> lines_of(const std::string& text);
// "Handle 0x0001, DMI type 1, 25 bytes" blocks with their "\tKey: Value" lines.
std::vector<Block> parse_dmidecode(const std::string& text);
// "Structure: ... (Type N)" blocks with their "  Label:   value" lines; quoted
// values lose their quotes, list lines "    N) 'x'" become "String N+1".
std::vector<Block> parse_dmidump(const std::string& text);
// The mismatches of type, handle, length and the strings both print, over
// the structures dmidecode printed (it stops at the end of table).
std::vector<std::string> compare_structures(const std::vector<Block>& theirs, const std::vector<Block>& ours);

}  // namespace biostest
