// Program filters: the variables they name, their values for a process, and
// texts that do not compile.
#include <gtest/gtest.h>

#include "platform/norq_base/c_exception.h"
#include "sysgauged/program/program_filter.h"

namespace {

using namespace sysgauge::program;

TEST(ProgramFilter, MaskNamesTheVariablesUsed) {
  ProgramFilter f("user == 'root' && args |< {'-d'}");
  EXPECT_TRUE(f.uses(kUser));
  EXPECT_TRUE(f.uses(kArgs));
  EXPECT_FALSE(f.uses(kRuser));
  EXPECT_FALSE(f.uses(kExec));
  EXPECT_TRUE(ProgramFilter("").empty());
  EXPECT_EQ(ProgramFilter("").mask(), 0u);
}

TEST(ProgramFilter, EvaluatesAgainstAProcess) {
  std::vector<std::string> args = {"sleep", "-d", "30"};
  FilterValues v;
  v.ruser = "alice";
  v.user = "root";
  v.args = &args;
  v.exec = 1;
  struct Case {
    const char* text;
    bool match;
  };
  const Case cases[] = {
      {"user == 'root'", true},
      {"ruser == 'root'", false},
      {"args |< {'-d'}", true},
      {"args |< {'-x'}", false},
      {"exec == 1 && ruser ?= 'al*'", true},
      {"exec == 0", false},
  };
  for (const Case& c : cases) EXPECT_EQ(ProgramFilter(c.text).matches(v), c.match) << c.text;
  // Arguments that could not be read: a filter on them does not match.
  v.args = nullptr;
  EXPECT_FALSE(ProgramFilter("args |< {'-d'}").matches(v));
}

TEST(ProgramFilter, RefusesSubscriptsUnknownNamesAndBadSyntax) {
  for (const char* bad : {"args[0] == 'x'", "owner == 'root'", "user ==", "user == 'root' &&"})
    EXPECT_THROW(ProgramFilter f(bad), norq_base::CErrorException) << bad;
}

}  // namespace
