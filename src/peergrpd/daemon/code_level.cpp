#include "peergrpd/daemon/code_level.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "peergrpd/daemon/domain_info.h"
#include "peergrpd/daemon/provider_levels.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_stream.h"

CodeLevel gCodeLevel;
CodeLevel gkTrueDaemonLevel;

namespace {

struct Designation {
  const char* text;
  CodeLevel::ECodeLevel level;
};

const Designation kDesignations[] = {
    {"FELK-2.2", static_cast<CodeLevel::ECodeLevel>(1)},
    {"FELK-2.3", static_cast<CodeLevel::ECodeLevel>(2)},
    {"FELK-2.4", static_cast<CodeLevel::ECodeLevel>(3)},
    {"FELK-3.1", static_cast<CodeLevel::ECodeLevel>(4)},
    {"NORQ-1.1", static_cast<CodeLevel::ECodeLevel>(4)},
    {"NORQ-1.0", static_cast<CodeLevel::ECodeLevel>(4)},
    {"NORQ-1.2", static_cast<CodeLevel::ECodeLevel>(5)},
    {"FELK-3.2", static_cast<CodeLevel::ECodeLevel>(5)},
    {"NORQ-1.2.1", static_cast<CodeLevel::ECodeLevel>(8)},
    {"NORQ-2.2", static_cast<CodeLevel::ECodeLevel>(8)},
    {"FELK-3.3", static_cast<CodeLevel::ECodeLevel>(8)},
};

}  // namespace

CodeLevel::ECodeLevel CodeLevelFromText(const char* text) {
  if (!text) return CodeLevel::kNoCodeLevelSet;
  for (const Designation& d : kDesignations)
    if (std::strcmp(text, d.text) == 0) return d.level;
  if (*text < '0' || *text > '9') return CodeLevel::kNoCodeLevelSet;
  errno = 0;
  char* end = nullptr;
  long v = std::strtol(text, &end, 10);
  if (errno != 0) return CodeLevel::kNoCodeLevelSet;
  if (v < CodeLevel::kFirstLevel || v > CodeLevel::kLastLevel) {
    // Out of range: reported as invalid by the caller with the text itself.
    return CodeLevel::kNoCodeLevelSet;
  }
  return static_cast<CodeLevel::ECodeLevel>(v);
}

std::string CodeLevel::defaultHeader() const {
  char buf[48];
  std::snprintf(buf, sizeof buf, "this[%lx] ",
                static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(this)));
  return buf;
}

void CodeLevel::checkValid() const {
  // The level always comes from outside the daemon's own state.
  if (!ValidLevel(codeLevel))
    ha_fatal_stop("ValidLevel(codeLevel)", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
}

void CodeLevel::SetCodeLevel(ECodeLevel level, unsigned long traceLevel, const char* header) {
  if (level == codeLevel) return;
  std::string head = header ? header : defaultHeader();
  CodeLevel old = *this;
  codeLevel = level;
  GS_TRACE(static_cast<std::uint32_t>(traceLevel | TRACE_FYI))
      << head << " Changing codeLevel from " << old << " to " << *this << endl;
  checkValid();
}

void CodeLevel::SetCodeLevel(const char* text, unsigned long traceLevel, const char* header) {
  std::string head = header ? header : defaultHeader();
  ECodeLevel level = CodeLevelFromText(text);
  if (level == kNoCodeLevelSet) {
    GS_TRACE(static_cast<std::uint32_t>(traceLevel | TRACE_ERROR))
        << head << " " << (text ? text : "(null)") << " is an invalid code level."
        << "  current code level is: " << *this << endl;
    HA_FATAL_STOP("Invalid code level");
  }
  CodeLevel old = *this;
  codeLevel = level;
  GS_TRACE(static_cast<std::uint32_t>(traceLevel | TRACE_FYI))
      << head << " Setting CodeLevel from " << old << " to " << *this << endl;
  checkValid();
}

bool CodeLevel::AllowFunctionWantingLevel(ECodeLevel level, ProviderLevels* group,
                                          EAllowFunction mixed) const {
  unsigned short want = static_cast<unsigned short>(level);
  if (group) {
    if (group->CheckProvidersClientLevel(want, 0) > 0) return false;
    if (group->CheckProvidersSuppLevel(want, 0) > 0) return false;
  }
  if (codeLevel >= level) return true;
  if (mixed == kMixedNotOK || gDomainInfo.IsDomainSafe()) return false;
  return true;
}

std::string CodeLevel::StrValue() const {
  const char* fmt = "GSLevel(DRL=%d)";
  switch (static_cast<int>(codeLevel)) {
    case 0: fmt = "NoCodeLevelSet(DRL=%d)"; break;
    case 1: fmt = "FELK 2.2(DRL=%d)"; break;
    case 2: fmt = "FELK 2.3 (or, 2.4)(DRL=%d)"; break;
    case 3: fmt = "FELK 2.4(DRL=%d)"; break;
    case 4: fmt = "NORQ 1.0(DRL=%d)"; break;
    case 5: fmt = gDomainInfo.IsDomainFELK() ? "FELK-3.2(DRL=%d)" : "NORQ-1.2(DRL=%d)"; break;
    default: break;
  }
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, static_cast<int>(codeLevel));
  return buf;
}

TraceStream& operator<<(TraceStream& ts, const CodeLevel& level) { return ts << level.StrValue(); }
