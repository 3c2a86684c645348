#include "tests/bios/support/dmi_text.h"

#include <regex>
#include <sstream>

namespace biostest {

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// "Handle 0x0001, DMI type 1, 25 bytes" blocks with their "\tKey: Value" lines.
std::vector<Block> parse_dmidecode(const std::string& text) {
  std::vector<Block> blocks;
  std::regex head(R"(^Handle 0x([0-9A-F]{4}), DMI type (\d+), (\d+) bytes)");
  std::smatch m;
  for (const std::string& l : lines_of(text)) {
    if (std::regex_search(l, m, head)) {
      blocks.push_back({std::stoi(m[2]), std::stoi(m[1], nullptr, 16), std::stoi(m[3]), {}});
    } else if (!blocks.empty() && l.size() > 1 && l[0] == '\t' && l[1] != '\t') {
      std::size_t colon = l.find(": ");
      if (colon != std::string::npos) blocks.back().fields[l.substr(1, colon - 1)] = l.substr(colon + 2);
    }
  }
  return blocks;
}

std::vector<Block> parse_dmidump(const std::string& text) {
  std::vector<Block> blocks;
  std::regex head(R"(^Structure: .* \(Type (\d+)\)$)");
  std::regex field(R"(^  ([^ :][^:]*):\s+(.*)$)");
  std::regex item(R"(^    (\d+)\) '(.*)'$)");
  std::smatch m;
  for (const std::string& l : lines_of(text)) {
    if (std::regex_search(l, m, head)) {
      blocks.push_back({std::stoi(m[1]), -1, -1, {}});
    } else if (blocks.empty()) {
      continue;
    } else if (std::regex_match(l, m, item)) {
      blocks.back().fields["String " + std::to_string(std::stoi(m[1]) + 1)] = m[2];
    } else if (std::regex_match(l, m, field)) {
      std::string v = m[2];
      if (v.size() >= 2 && v.front() == '\'' && v.back() == '\'') v = v.substr(1, v.size() - 2);
      Block& b = blocks.back();
      // The header's Type, Length and Handle lines come first.
      if (b.handle < 0) {
        if (m[1] == "Length") b.length = std::stoi(v, nullptr, 16);
        if (m[1] == "Handle") b.handle = std::stoi(v, nullptr, 16);
      } else if (!b.fields.count(m[1])) {
        b.fields[m[1]] = v;
      }
    }
  }
  return blocks;
}

// dmidecode's field name and ours, by structure type.
const std::map<int, std::vector<std::pair<std::string, std::string>>> kFields = {
    {0, {{"Vendor", "BIOS Vendor"}, {"Version", "BIOS Version"}, {"Release Date", "BIOS Release Date"}}},
    {1, {{"Manufacturer", "Manufacturer"}, {"Product Name", "Product Name"}, {"Version", "Version"},
         {"Serial Number", "Serial Number"}}},
    {2, {{"Manufacturer", "Manufacturer"}, {"Product Name", "Product"}, {"Version", "Version"},
         {"Serial Number", "Serial Number"}}},
    {3, {{"Manufacturer", "Manufacturer"}, {"Serial Number", "Serial Number"}, {"Asset Tag", "Asset Tag Number"},
         {"Version", "Version"}, {"Type", "Type"}}},
    {4, {{"Socket Designation", "Socket Designation"}, {"Manufacturer", "Processor Manufacturer"},
         {"Version", "Processor Version"}}},
    {7, {{"Socket Designation", "Socket Designation"}}},
    {8, {{"Internal Reference Designator", "Internal Reference Designator"},
         {"External Reference Designator", "External Reference Designator"}}},
    {9, {{"Designation", "Slot Designation"}}},
    {11, {{"String 1", "String 1"}, {"String 2", "String 2"}}},
    {12, {{"Option 1", "String 1"}}},
    {17, {{"Locator", "Device Locator"}, {"Bank Locator", "Bank Locator"}}},
};

namespace {
bool same_text(const std::string& theirs, const std::string& ours) {
  if (theirs == ours) return true;
  if (theirs == "Not Specified" && ours == "(none)") return true;
  // Our enclosure line carries the lock after the type.
  return ours.rfind(theirs + ", Chassis Lock:", 0) == 0;
}

}  // namespace

std::vector<std::string> compare_structures(const std::vector<Block>& theirs, const std::vector<Block>& ours) {
  std::vector<std::string> bad;
  if (ours.size() < theirs.size()) bad.push_back("dmidump printed " + std::to_string(ours.size()) +
                                                 " structures, dmidecode " + std::to_string(theirs.size()));
  for (std::size_t i = 0; i < theirs.size() && i < ours.size(); ++i) {
    std::string where = "structure " + std::to_string(i) + " (type " + std::to_string(theirs[i].type) + "): ";
    if (ours[i].type != theirs[i].type) bad.push_back(where + "type " + std::to_string(ours[i].type));
    if (ours[i].handle != theirs[i].handle) bad.push_back(where + "handle " + std::to_string(ours[i].handle));
    if (ours[i].length != theirs[i].length) bad.push_back(where + "length " + std::to_string(ours[i].length));
    auto f = kFields.find(theirs[i].type);
    if (f == kFields.end()) continue;
    for (const auto& [their_name, our_name] : f->second) {
      auto t = theirs[i].fields.find(their_name);
      auto o = ours[i].fields.find(our_name);
      if (t == theirs[i].fields.end()) continue;  // a field this structure's length does not carry
      if (o == ours[i].fields.end()) {
        bad.push_back(where + "dmidump prints no " + our_name);
      } else if (!same_text(t->second, o->second)) {
        bad.push_back(where + their_name + ": dmidecode '" + t->second + "', dmidump '" + o->second + "'");
      }
    }
  }
  return bad;
}

}  // namespace biostest
