// The system summary of dmidump and what is derived from it: eight texts
// from the BIOS (type 0), system (type 1) and enclosure (type 3) structures,
// the INI, VPD and properties outputs, and the maker, model and enclosure
// checks that scripts branch on.
//
// VPD record (48 bytes, bytes 0-46 with their top bit cleared, then the
// checksum): 0 2Ah  1 55h  2 "VPD"  5 "0"  6 "RESERVE"  13 BIOS level (9)
// 22 serial number (7)  29 version (11)  40 product name (7)  47 checksum
// making bytes 13-47 add up to 0. The BIOS date text follows the record.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace dmidump {

struct BiosInfo {
  std::string vendor, version, date;                     // type 0
  std::string manufacturer, product, sysVersion, serial;  // type 1
  std::string enclosure;                                 // type 3
};
extern BiosInfo bios_info;

// Fills bios_info from the table (each text at most 49 characters): 1 when at
// least two of the wanted structures were found, else 0.
int OutputSysInfo();

void printSummary();
// Exit statuses: 0 the summary printed, or no match; 1 a check matched, or
// an INI, VPD or PROPS form written; 2 a failure (the table not read, a file
// not written, a word that is no parameter). A failure has a status of its
// own because installation scripts branch on 0 and 1: a table not read
// would read as "no match", a file not written or a mistyped check word as
// "written" or "matched".
constexpr int kExitOk = 0;
constexpr int kExitMatch = 1;
constexpr int kExitWritten = 1;
constexpr int kExitFailed = 2;
// The parameter words after the options.
int handleParameters(const std::vector<std::string>& words);

// Without a file name: standard output. A file is created or emptied
// (0644), never through a symbolic link, and only when it is a regular file.
// true when written.
bool write_ini_file(const char* file);
bool write_vpd_file(const char* file);
bool write_props_file(const char* file);
std::array<std::uint8_t, 48> vpdRecord();
// The part of the BIOS version after its first blank (not its first
// character), else the whole version.
std::string biosLevel(const std::string& version);
int CheckforZEQ();
// At most width characters of text, filled out with blanks.
std::string fill_it(const std::string& text, std::size_t width);

}  // namespace dmidump
