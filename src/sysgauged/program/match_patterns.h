// The selections of match sets that the program class serves itself: those
// of the forms
//   ProgramName == "<name>" [&& Filter == "<filter>"]
// optionally behind the location and variety clauses the monitoring daemon
// puts in front ("(NodeIDs |< {...}) && (...)", "(Variety |< {...}) && ").
// For such a selection the class makes (or reuses) one program resource;
// every other selection goes to the framework's own match sets.
#pragma once

#include <string>

#include "platform/kz_cu/expr/cu_expr.h"

namespace sysgauge::program {

class MatchPatterns {
 public:
  // Compiles the eight forms; throws norq_base::CErrorException when one does
  // not compile.
  MatchPatterns();
  ~MatchPatterns();
  MatchPatterns(const MatchPatterns&) = delete;
  MatchPatterns& operator=(const MatchPatterns&) = delete;

  enum class Result {
    kOther,   // not one of the forms: the framework's
    kProgram, // one program name (and a filter, "" when none)
    kFailed,  // the expression library failed (`failed` names the call)
  };
  Result analyse(const char* selection, std::string* programName, std::string* filter, std::string* failed) const;

 private:
  static constexpr int kPatterns = 8;
  cu_expr_handle_t patterns_[kPatterns] = {};
  unsigned masks_[kPatterns] = {};
};

}  // namespace sysgauge::program
