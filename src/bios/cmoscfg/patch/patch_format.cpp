#include "bios/cmoscfg/patch/patch_format.h"

#include <cstdio>
#include <cstring>

namespace cmoscfg {

namespace {
void put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint32_t get32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
}  // namespace

PatchHeader patch_header(std::uint32_t payload_length) {
  PatchHeader h{};
  std::memcpy(h.data(), PATCHSIG, 4);
  put32(h.data() + 8, payload_length);
  return h;
}

PatchFooter patch_footer(std::uint32_t offset) {
  PatchFooter f{};
  std::memcpy(f.data(), PATCHFOOTERSIG, 4);
  put32(f.data() + 4, offset);
  return f;
}

bool is_patch_header(const std::uint8_t* p) { return std::memcmp(p, PATCHSIG, 4) == 0; }
bool is_patch_footer(const std::uint8_t* p) { return std::memcmp(p, PATCHFOOTERSIG, 4) == 0; }
std::uint32_t patch_payload_length(const PatchHeader& h) { return get32(h.data() + 8); }
std::uint32_t patch_footer_offset(const PatchFooter& f) { return get32(f.data() + 4); }

std::string patch_label(const std::uint8_t* p, std::size_t n) {
  auto at = [&](std::size_t i) -> unsigned { return i < n ? p[i] : 0; };
  std::string id;
  for (std::size_t i = 9; i < n && p[i] != 0; ++i) id.push_back(static_cast<char>(p[i]));
  char levels[32];
  std::snprintf(levels, sizeof levels, "[%02u->%02u] (", at(7), at(8));
  std::string label = "<";
  if (at(5)) label.push_back(static_cast<char>(at(5)));
  if (at(6)) label.push_back(static_cast<char>(at(6)));
  return label + levels + id + ")>";
}

}  // namespace cmoscfg
