// The subsystem definition record: one fixed-width record per subsystem, used
// in the definitions file and in define requests to the master.
//
// Definitions file: a 16-byte header, then `count` records of 2400 bytes.
// All integers little-endian. Texts are NUL-terminated within their field and
// zero-filled after.
//   header: 0 magic "OPCD" (4)  4 version u16 (1)  6 record size u16 (2400)
//           8 count u32  12 reserved u32 (0)
//   record: 0 name[32]  32 group[32]  64 path[256]  320 args[1024]
//           1344 env[1024]  2368 channel u8  2369 sig_normal u8
//           2370 sig_forced u8  2371 respawn u8 (0 or 1)  2372 msq_key i32
//           2376 msq_type i32  2380 reserved[20]
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace opctl {

constexpr size_t kDefFileHeaderSize = 16;
constexpr size_t kDefRecordSize = 2400;
constexpr uint16_t kDefFileVersion = 1;

struct SubsystemDef {
  std::string name;
  std::string group;  // empty: no group
  std::string path;   // absolute program path
  std::string args;   // argument text (blank-separated words, quotes group)
  std::string env;    // environment text (NAME=value words)
  int channel = 2;    // OPCTL_CHAN_*
  int sig_normal = 15;
  int sig_forced = 9;
  int msq_key = 0;
  int msq_type = 1;
  // Started again when it ends without a stop asked (a bounded number of
  // times in a row, see the master).
  bool respawn = false;
};

// Checks names, path, texts, channel and signals; returns "" or what is wrong.
std::string validate_def(const SubsystemDef& def);
// A subsystem or group name: 1 to 29 of [A-Za-z0-9._-].
bool valid_name(const std::string& name);

// Writes the record into out (kDefRecordSize bytes); the definition must be valid.
void encode_def(const SubsystemDef& def, uint8_t* out);
// Reads a record; false (with why) when a text is unterminated or the result is invalid.
bool decode_def(const uint8_t* in, SubsystemDef* def, std::string* why);

// A whole definitions file image.
std::vector<uint8_t> encode_def_file(const std::vector<SubsystemDef>& defs);
bool decode_def_file(const std::vector<uint8_t>& image, std::vector<SubsystemDef>* defs,
                     std::string* why);

}  // namespace opctl
