// Which match-set selections the program class serves itself (one program
// name, with or without a filter, behind the daemon's location and variety
// clauses) and which it leaves to the framework.
#include <gtest/gtest.h>

#include "sysgauged/program/match_patterns.h"

namespace {

using sysgauge::program::MatchPatterns;

TEST(MatchPatterns, OneProgramNameWithOrWithoutAFilter) {
  MatchPatterns m;
  struct Case {
    const char* selection;
    bool served;
    const char* name;
    const char* filter;
  };
  const Case cases[] = {
      {"ProgramName == 'nfsd'", true, "nfsd", ""},
      {"ProgramName == \"sleep\" && Filter == \"user == 'root'\"", true, "sleep", "user == 'root'"},
      {"(NodeIDs |< {0x5a17a9e0c0ffee01}) && (ProgramName == 'sleep')", true, "sleep", ""},
      {"(Variety |< {1}) && (NodeIDs |< {7}) && (ProgramName == 'sleep' && Filter == 'exec == 1')", true, "sleep",
       "exec == 1"},
      {"(Variety |< {1}) && (ProgramName == 'sshd')", true, "sshd", ""},
      // Not served: two names, a set of names, another attribute, another form.
      {"ProgramName == 'a' && ProgramName == 'b'", false, "", ""},
      {"ProgramName |< {'a', 'b'}", false, "", ""},
      {"Name == 'x'", false, "", ""},
      {"ProgramName != 'sleep'", false, "", ""},
      {"ProgramName == 'sleep' || Filter == 'x'", false, "", ""},
      {"ProgramName == ''", false, "", ""},
      {"ProgramName == 'sleep' && Filter == ''", false, "", ""},
      {"NodeIDs[0] == 1 && ProgramName == 'x'", false, "", ""},
      {"", false, "", ""},
      {"ProgramName ==", false, "", ""},
  };
  for (const Case& c : cases) {
    std::string name, filter, failed;
    auto r = m.analyse(c.selection, &name, &filter, &failed);
    EXPECT_EQ(r == MatchPatterns::Result::kProgram, c.served) << c.selection;
    if (!c.served) continue;
    EXPECT_EQ(name, c.name) << c.selection;
    EXPECT_EQ(filter, c.filter) << c.selection;
  }
}

}  // namespace
