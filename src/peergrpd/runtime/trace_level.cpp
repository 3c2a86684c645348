#include "peergrpd/runtime/trace_level.h"

#include <istream>
#include <ostream>

namespace {
struct LevelName {
  std::uint32_t bit;
  const char* name;
};
constexpr LevelName kNames[] = {
    {TRACE_EMERG, " TRACE_EMERG"},       {TRACE_ERROR, " TRACE_ERROR"},
    {TRACE_WEIRD, " TRACE_WEIRD"},       {TRACE_WARNING, " TRACE_WARNING"},
    {TRACE_FYI, " TRACE_FYI"},           {TRACE_BLOCK, " TRACE_BLOCK"},
    {TRACE_EVENT, " TRACE_EVENT"},       {TRACE_MEMORY, " TRACE_MEMORY"},
    {TRACE_CALLBACK, " TRACE_CALLBACK"}, {TRACE_FSM, " TRACE_FSM"},
    {TRACE_FSM_FYI, " TRACE_FSM_FYI"},   {TRACE_DEBUG, " TRACE_DEBUG"},
    {TRACE_DEBUG2, " TRACE_DEBUG2"},     {TRACE_DEBUG3, " TRACE_DEBUG3"},
};
}  // namespace

std::string TraceLevel::Names() const {
  std::string s;
  for (const auto& n : kNames)
    if (level & n.bit) s += n.name;
  s += " :";
  return s;
}

std::ostream& operator<<(std::ostream& os, TraceLevel l) { return os << l.Names(); }

std::istream& operator>>(std::istream& is, TraceLevel& l) {
  unsigned long v = 0;
  if (is >> v) l.level = static_cast<std::uint32_t>(v);
  return is;
}
