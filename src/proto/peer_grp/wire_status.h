// Results of the client protocol's decoders.
#pragma once

#include <cstdint>

enum class WireStatus : std::uint8_t {
  kOk,
  kShort,          // fewer bytes than the record's fixed part
  kLengthPastEnd,  // a length or count inside the record points past its end
  kBadLength,      // a length or count that no valid record carries (negative, wrong size)
  kBadType,        // a type the record cannot have
  kBadField,       // a field list entry that is unknown, repeated or inconsistent
};

// "ok", "short", ... for traces.
const char* wire_status_name(WireStatus s);
