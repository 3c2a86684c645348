// The catalog file format and its parser.
//
// Text, UTF-8, one entry per line (a line ends at '\n'; a trailing '\r' is dropped):
//   "$set N"       following messages belong to set N (1..65535); before any
//                  "$set" line messages belong to set 1
//   "$..." / "#..." comment
//   "N text"       message N (0..65535) of the current set; one blank or tab
//                  separates the number from the text; the text keeps later blanks
//   blank line     ignored
// Escapes inside a text: \n \t \\ \" and \ooo (octal byte). A later definition of
// the same (set, number) replaces the earlier one.
// Bounds: file at most 4 MiB, line at most 16 KiB, at most 65536 messages; a file
// breaking a bound, or a line that is none of the above, is refused as a whole.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kz::catalog {

inline constexpr std::size_t kMaxFileBytes = 4u << 20;
inline constexpr std::size_t kMaxLineBytes = 16u << 10;
inline constexpr std::size_t kMaxMessages = 65536;

struct CatalogFile {
  // Key: set << 16 | number.
  std::map<std::uint32_t, std::string> messages;

  const std::string* find(int set, int num) const;
};

// Parses catalog text; nullopt with a reason in `why` when it is malformed.
std::optional<CatalogFile> parse_catalog(std::string_view text, std::string* why);

}  // namespace kz::catalog
