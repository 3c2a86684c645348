/*
 * Maps each decoder result to fixed text for traces; a value outside the enumeration passes the
 * switch and yields "unknown", so the result is never null.
 */
#include "proto/peer_grp/wire_status.h"

const char* wire_status_name(WireStatus s) {
  switch (s) {
    case WireStatus::kOk: return "ok";
    case WireStatus::kShort: return "shorter than its fixed part";
    case WireStatus::kLengthPastEnd: return "a length or count points past its end";
    case WireStatus::kBadLength: return "a length or count no valid record has";
    case WireStatus::kBadType: return "a type it cannot have";
    case WireStatus::kBadField: return "a malformed field list";
  }
  return "unknown";
}
