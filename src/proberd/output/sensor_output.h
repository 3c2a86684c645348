// What a sensor command prints, read as the values it sets.
//
// The text is a sequence of items; white space (isspace) may stand before
// every token and between a name, its "=" and its value:
//   Quantum                          an event, no value
//   String='text' | String="text"    quoted: the value runs to the next
//   SavedData='text' | "..."         unescaped quote of the same kind; a
//                                    backslash makes the next character plain
//                                    and is kept in the value as written
//   Int32=v Uint32=v Int64=v Uint64=v    C numbers (base 0: 0x.., 0..), up to
//   Float32=v Float64=v                  the next white space, 1..31 characters
// Names are 1..31 characters, exactly one of the nine above. A closing quote
// needs no separator after it. A name given twice keeps its last value.
//
// Out-of-range integers take the nearest limit of their width; a minus sign on
// an unsigned value negates it modulo its width. Any fault (an unknown or long
// name, an empty token, a missing "=" or value, an unquoted text, an unclosed
// quote, a number that is long or does not convert completely) rejects the
// whole text, and so does a text without any item: the caller then takes the
// whole text as the String value.
//
// Pure functions, any thread; the text is only read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace prober {

inline constexpr std::size_t kMaxTokenLength = 31;

struct SensorOutput {
  std::optional<std::string> string;
  std::optional<std::string> savedData;
  bool quantum = false;
  std::optional<std::int32_t> int32;
  std::optional<std::uint32_t> uint32;
  std::optional<std::int64_t> int64;
  std::optional<std::uint64_t> uint64;
  std::optional<float> float32;
  std::optional<double> float64;
};

// Why a text was rejected (for the trace); kOk when it was read.
enum class OutputFault {
  kOk,
  kNoItem,
  kUnknownName,
  kLongToken,
  kEmptyToken,
  kMissingEquals,
  kMissingValue,
  kUnquotedText,
  kUnclosedQuote,
  kBadNumber,
};
const char* fault_name(OutputFault f);

// Reads `text` (up to its first NUL byte, if any). On kOk *out holds the items.
OutputFault parse_sensor_output(std::string_view text, SensorOutput* out);

}  // namespace prober
