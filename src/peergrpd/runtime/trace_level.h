// Trace levels: bit masks carried by each trace line and by the global mask.
// A line is written when it shares a bit with the global mask.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>

constexpr std::uint32_t TRACE_EMERG = 0x1;
constexpr std::uint32_t TRACE_ERROR = 0x2;
constexpr std::uint32_t TRACE_WEIRD = 0x4;
constexpr std::uint32_t TRACE_WARNING = 0x8;
constexpr std::uint32_t TRACE_FYI = 0x10;
constexpr std::uint32_t TRACE_BLOCK = 0x20;
constexpr std::uint32_t TRACE_EVENT = 0x40;
constexpr std::uint32_t TRACE_MEMORY = 0x80;
constexpr std::uint32_t TRACE_CALLBACK = 0x100;
constexpr std::uint32_t TRACE_FSM = 0x200;
constexpr std::uint32_t TRACE_FSM_FYI = 0x400;
// Not a level of its own: also copy the line into the long log.
constexpr std::uint32_t TRACE_LONGLOG = 0x800;
constexpr std::uint32_t TRACE_DEBUG = 0x1000;
constexpr std::uint32_t TRACE_DEBUG2 = 0x2000;
constexpr std::uint32_t TRACE_DEBUG3 = 0x4000;

// Lines written for every datagram or provider message (what arrived, what
// was sent, each message protocol's steps): detail outside the default mask,
// so that a busy daemon neither spends its time on them nor wraps its log
// every few thousand messages; an administrator's trace request shows them.
constexpr std::uint32_t TRACE_TRAFFIC = TRACE_DEBUG;

// The mask a daemon starts with unless told otherwise.
constexpr std::uint32_t kDefaultTraceMask = 0xE1F;

class TraceLevel {
 public:
  constexpr TraceLevel(std::uint32_t l = 0) : level(l) {}
  constexpr bool shares(TraceLevel o) const { return (level & o.level) != 0; }
  constexpr bool operator==(const TraceLevel& o) const { return level == o.level; }

  // The names of the set bits, each with a leading blank, then " :".
  std::string Names() const;

  std::uint32_t level;
};

std::ostream& operator<<(std::ostream& os, TraceLevel l);
// Reads the mask as an unsigned decimal number.
std::istream& operator>>(std::istream& is, TraceLevel& l);
