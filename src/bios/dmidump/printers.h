// The structure printers of dmidump -G: a title line, the header fields and
// the decoded fields of every structure of the table, with an optional hex
// dump. Every read stays within the table copy: fields past a structure's
// formatted area read as zero, and the walk ends at the end of the table or
// at a structure too short to step over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "bios/smbios/structure_walk.h"

namespace dmidump {

// Walks dmiTableBuffer and prints every structure; 0.
int GetDMITableStructure(int print);
// Bytes from the structure at offset to the next one, within the table; 0
// when the walk cannot go on. Type 5 without its closing pair of zero bytes
// is taken to end right after its formatted area.
std::size_t getLengthOfStructure(std::span<const std::uint8_t> table, std::size_t offset);
void printHeader(const smbios::StructureView& s, int alignment);
// String k of the structure: "(null string)" when it has none, "(none)" for
// 0, "(bad string number)" past its last one.
std::string getString(unsigned k, const smbios::StructureView& s);
const char* getTypeStr(std::uint8_t type);
void PrintDebugOutput(const std::uint8_t* bytes, std::size_t count);
// The fields of one structure (its header included).
void printStructure(const smbios::StructureView& s);

}  // namespace dmidump
