// CMOS map patches appended to the cmoscfg executable:
//   program part (N bytes, the program as built)
//   patches, each a 12-byte header and its payload:
//     0 "ACPT"  4 reserved, written 0  8 payload length L   (32-bit LE)
//   footer, the last 8 bytes of the file:
//     0 "ACPF"  4 offset of the first patch header, which is also N
// A file whose last 8 bytes do not begin with "ACPF" has no patches. The
// patch list runs from the footer offset while headers begin with "ACPT".
// A payload is a CMOS map in binary form; its first fields are read here:
//   0 "~M"  2 version (3)  5 product code (2, "XX" for every product)
//   7 start level  8 end level  9 map id, zero-terminated
#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace cmoscfg {

constexpr char PATCHSIG[] = "ACPT";
constexpr char PATCHFOOTERSIG[] = "ACPF";
constexpr std::size_t kPatchHeaderSize = 12;
constexpr std::size_t kPatchFooterSize = 8;
constexpr std::size_t kCopyChunk = 32768;

using PatchHeader = std::array<std::uint8_t, kPatchHeaderSize>;
using PatchFooter = std::array<std::uint8_t, kPatchFooterSize>;

PatchHeader patch_header(std::uint32_t payload_length);
PatchFooter patch_footer(std::uint32_t offset);
bool is_patch_header(const std::uint8_t* p);
bool is_patch_footer(const std::uint8_t* p);
std::uint32_t patch_payload_length(const PatchHeader& h);
std::uint32_t patch_footer_offset(const PatchFooter& f);

// "<PP[SS->EE] (mapid)>" from a payload's first fields (levels at least two
// digits); what the payload lacks stays empty.
std::string patch_label(const std::uint8_t* payload, std::size_t length);

}  // namespace cmoscfg
