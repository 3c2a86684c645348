// Code levels: which protocol features and message layouts a daemon speaks.
//
// gkTrueDaemonLevel is the level this daemon can speak, gCodeLevel the level
// in force in the domain. Both are read and changed on the dispatch thread
// only. Levels 1 to 15 are valid; setting any other level stops the daemon
// (the level always comes from outside: the environment, the registry, a
// controller request), after the trace line that names it.
#pragma once

#include <cstdint>
#include <string>

class ProviderLevels;
class TraceStream;

class CodeLevel {
 public:
  enum ECodeLevel : std::int32_t {
    kNoCodeLevelSet = 0,
    kFirstLevel = 1,
    kLastLevel = 15,
    kCurrentLevel = 15,
    kFutureLevel = 16,
  };
  enum EAllowFunction { kMixedOK = 1, kMixedNotOK = 2 };

  CodeLevel() = default;
  // A level to name in a trace; no check, no trace.
  explicit CodeLevel(ECodeLevel level) : codeLevel(level) {}
  CodeLevel(const CodeLevel&) = default;
  CodeLevel& operator=(const CodeLevel&) = default;

  ECodeLevel GetCodeLevel() const { return codeLevel; }

  // Changes the level; the same level again does nothing. traceLevel gets the
  // 0x10 bit added; a null header reads "this[<address>] ".
  void SetCodeLevel(ECodeLevel level, unsigned long traceLevel, const char* header);
  // Sets the level from a release designation ("NORQ-2.2") or a decimal
  // number; anything else stops the daemon after an error line.
  void SetCodeLevel(const char* text, unsigned long traceLevel, const char* header);

  static bool ValidLevel(ECodeLevel l) { return l >= kFirstLevel && l <= kLastLevel; }
  bool WeAreAtLeastThisLevel(ECodeLevel l) const { return codeLevel >= l; }
  bool GivenLevelBehindOurs(ECodeLevel l) const { return l < codeLevel; }
  static bool GivenLevelAtLeast(ECodeLevel want, ECodeLevel test) { return test >= want; }
  // Result lists are exchanged only above level 15, so never at a valid level.
  bool VoteListSupported() const { return codeLevel > kLastLevel; }
  // Group names longer than 16 bytes are legal from level 2 on.
  bool LongGroupNamesSupported() const { return codeLevel > kFirstLevel; }

  // Whether a group function that needs `level` may run on `group`.
  bool AllowFunctionWantingLevel(ECodeLevel level, ProviderLevels* group,
                                 EAllowFunction mixed) const;

  // The display text, e.g. "NORQ 1.0(DRL=4)".
  std::string StrValue() const;

  bool operator==(const CodeLevel& o) const { return codeLevel == o.codeLevel; }
  bool operator!=(const CodeLevel& o) const { return codeLevel != o.codeLevel; }
  bool operator<(const CodeLevel& o) const { return codeLevel < o.codeLevel; }

 private:
  std::string defaultHeader() const;
  void checkValid() const;

  ECodeLevel codeLevel = kCurrentLevel;
};

TraceStream& operator<<(TraceStream& ts, const CodeLevel& level);

// The level in force in the domain, and the level this daemon speaks.
extern CodeLevel gCodeLevel;
extern CodeLevel gkTrueDaemonLevel;

// The level a release designation or decimal text names; kNoCodeLevelSet for
// a text that names none (whole text only: "12abc" names none).
CodeLevel::ECodeLevel CodeLevelFromText(const char* text);
