// The first-failure template chosen for a trace line, and the id the entry
// refers back to.
#pragma once

#include <cstdint>

#include "peergrpd/runtime/ffdc_id.h"

class TraceLabel {
 public:
  // No entry for this line, and the last first-failure id stays.
  static constexpr std::uint32_t kNoLabel = 0xFFFFFFFF;
  // No label given: the default of every line.
  static constexpr std::uint32_t kDefaultLabel = 0xFFFFFFFE;

  constexpr TraceLabel() : label(kDefaultLabel), refid() {}
  TraceLabel(std::uint32_t l, const FFDCID* ref = nullptr) : label(l), refid() { refid.set(ref); }
  TraceLabel(std::uint32_t l, const char* ref) : label(l), refid() { refid.set(ref); }

  std::uint32_t label;
  FFDCID refid;
};
