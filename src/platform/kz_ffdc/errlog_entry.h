// The error-log file: one text line per entry, so that administrators can read it
// with ordinary tools and entries of concurrent writers never interleave.
//
// Line layout: "FFDC" followed by fields "\t<key>=<value>" in this order:
//   id         first-failure id (42 characters)
//   time       seconds.microseconds since the epoch, UTC
//   host       node's host name
//   pid, tid   reporting process and thread (decimal)
//   assoc      associated first-failure id, empty when none
//   program, component, file, version, line   reporter and source position
//   type       entry type (decimal)
//   template   template id word ("0x%08x")
//   detail     detail data, two lower-case hex digits per byte (at most 4096 bytes)
//   attached   attached file path, empty when none
//   text       the entry's text
// and a final '\n'. Values escape '\\' as "\\\\", TAB as "\\t", newline as "\\n" and
// every other byte below 0x20 or equal to 0x7f as "\\xHH". A line holds at most
// kMaxEntryBytes bytes; the text is cut to fit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kz::ffdc {

inline constexpr std::size_t kMaxEntryBytes = 32768;
inline constexpr std::size_t kMaxDetailBytes = 4096;

struct ErrlogEntry {
  std::string id;
  std::uint64_t time_sec = 0;
  std::uint32_t time_usec = 0;
  std::string host;
  long pid = 0;
  long tid = 0;
  std::string assoc;
  std::string program;
  std::string component;
  std::string file;
  std::string version;
  long line = 0;
  int type = 0;
  std::uint32_t template_id = 0;
  std::string detail;  // raw bytes
  std::string attached;
  std::string text;
};

// One line with its '\n', at most kMaxEntryBytes long.
std::string encode_entry(const ErrlogEntry& e);

// Decodes one line (with or without its '\n'); nullopt when it is not an entry line.
std::optional<ErrlogEntry> decode_entry(std::string_view line);

}  // namespace kz::ffdc
