// Guards code levels: release designations and numbers map to the right
// level, an invalid level stops the daemon with its trace line, setting the
// same level by number is silent, the display texts, and the decision whether
// a group function that needs a newer level may run.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>

#include "peergrpd/daemon/code_level.h"
#include "peergrpd/daemon/domain_info.h"
#include "peergrpd/daemon/provider_levels.h"
#include "peergrpd/runtime/exit_codes.h"
#include "runtime_test_support.h"

namespace {

using L = CodeLevel::ECodeLevel;

// The accepted texts follow two routes. A known designation gives its level, and several may share
// one, as FELK-3.1, NORQ-1.0 and NORQ-1.1 share 4. Otherwise the leading digits count and what
// follows them is dropped, so "12abc" gives 12 and "8.1" gives 8. A number outside 1 to 15, one
// too big to hold, or a designation with no level, such as NORQ-9.9, gives 0.
TEST(CodeLevelText, DesignationsAndNumbers) {
  struct Case {
    const char* text;
    int level;  // 0: names no level
  } cases[] = {
      {"FELK-2.2", 1}, {"FELK-2.3", 2},   {"FELK-2.4", 3},  {"FELK-3.1", 4},   {"NORQ-1.1", 4},
      {"NORQ-1.0", 4}, {"NORQ-1.2", 5},   {"FELK-3.2", 5},  {"NORQ-1.2.1", 8}, {"NORQ-2.2", 8},
      {"FELK-3.3", 8}, {"12", 12},        {"1", 1},         {"15", 15},        {"0", 0},
      {"16", 0},       {"abc", 0},        {"12abc", 12},    {"8.1", 8},        {"", 0},
      {"NORQ-9.9", 0},
      {"-3", 0},       {"99999999999", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(static_cast<int>(CodeLevelFromText(c.text)), c.level) << "text [" << c.text << "]";
}

// An invalid level ends the process, so each case runs in a child and the parent judges it by its
// exit code and by the log it leaves.
TEST(CodeLevelSet, InvalidLevelsStopTheDaemonAfterTracing) {
  struct Case {
    const char* name;
    bool byText;
    const char* text;
    int number;
    // The two setters trace differently: by text the line quotes the rejected text, by number it
    // shows the old and the new level. The old level is 15 because that is what a new CodeLevel
    // holds.
    const char* traced;
  } cases[] = {
      {"text 16", true, "16", 0, "16 is an invalid code level."},
      {"text abc", true, "abc", 0, "abc is an invalid code level."},
      {"text 0", true, "0", 0, "0 is an invalid code level."},
      {"number 16", false, nullptr, 16, "Changing codeLevel from GSLevel(DRL=15) to GSLevel(DRL=16)"},
      {"number 0", false, nullptr, 0, "to NoCodeLevelSet(DRL=0)"},
  };
  for (const Case& c : cases) {
    // A new log directory for each case keeps a line traced by an earlier case from satisfying the
    // search below.
    rt_test::LogDir logs;
    int st = rt_test::RunInChild([&] {
      CodeLevel level;
      if (c.byText) {
        level.SetCodeLevel(c.text, 0, "gCodeLevel");
      } else {
        // The cast carries 16 and 0 past the enum's type, so it is the setter that has to refuse
        // them.
        level.SetCodeLevel(static_cast<L>(c.number), 0, "gCodeLevel");
      }
      // Reached only when the setter returned, which makes the exit code check below fail.
      return 0;
    });
    // The exit code has a meaning only after a normal exit, so a child ended by a signal has to be
    // caught first.
    ASSERT_TRUE(WIFEXITED(st)) << c.name;
    EXPECT_EQ(WEXITSTATUS(st), kExitOnFatalStop) << c.name << ": an invalid level must stop the daemon";
    std::string text = logs.ShortText();
    EXPECT_NE(text.find(c.traced), std::string::npos) << c.name << ": the log said\n" << text;
    EXPECT_NE(text.find("Failed assertion"), std::string::npos) << c.name;
  }
}

TEST(CodeLevelSet, SameLevelByNumberIsSilentByTextIsTraced) {
  rt_test::LogDir logs;
  CodeLevel level;
  level.SetCodeLevel(CodeLevel::kCurrentLevel, 0, "hdr");
  // This absence check has to come before the next call, which writes "hdr" to the same log.
  EXPECT_EQ(logs.ShortText().find("hdr"), std::string::npos) << "setting the level it has wrote a line";
  level.SetCodeLevel("15", 0, "hdr");
  EXPECT_NE(logs.ShortText().find("hdr Setting CodeLevel from GSLevel(DRL=15) to GSLevel(DRL=15)"),
            std::string::npos)
      << logs.ShortText();
  level.SetCodeLevel("NORQ-2.2", 0, nullptr);
  EXPECT_EQ(level.GetCodeLevel(), 8);
  // Without a header the object names itself by its address.
  EXPECT_NE(logs.ShortText().find("this["), std::string::npos) << logs.ShortText();
}

// The order matters: the FELK texts are checked while gDomainInfo is still as it started, since
// SetDomain below changes that global for the rest of the process.
TEST(CodeLevelDisplay, TextsByLevelAndDomainType) {
  // Level 0 is shown by the fatal case above ("NoCodeLevelSet(DRL=0)").
  struct Case {
    int level;
    const char* text;
  } cases[] = {{1, "FELK 2.2(DRL=1)"}, {2, "FELK 2.3 (or, 2.4)(DRL=2)"}, {3, "FELK 2.4(DRL=3)"},
               {4, "NORQ 1.0(DRL=4)"}, {5, "FELK-3.2(DRL=5)"},           {12, "GSLevel(DRL=12)"},
               {15, "GSLevel(DRL=15)"}};
  // gDomainInfo starts as a FELK domain.
  for (const Case& c : cases) {
    CodeLevel level;
    level.SetCodeLevel(static_cast<L>(c.level), 0, "x");
    EXPECT_EQ(level.StrValue(), c.text);
  }
  ::setenv("HA_DOMAIN_TYPE", "CLUSTER", 1);
  ::setenv("COHORT_ENVIRONMENT", "KAPT", 1);
  // SetDomain reads the environment, so both variables are set first. Only then does level 5
  // change its text from FELK-3.2 to NORQ-1.2.
  ASSERT_TRUE(gDomainInfo.SetDomain());
  CodeLevel five;
  five.SetCodeLevel(static_cast<L>(5), 0, "x");
  EXPECT_EQ(five.StrValue(), "NORQ-1.2(DRL=5)") << "level 5 outside a FELK domain";
}

TEST(CodeLevelTests, FeatureTests) {
  for (int l = 1; l <= 15; ++l) {
    CodeLevel level;
    level.SetCodeLevel(static_cast<L>(l), 0, "x");
    EXPECT_FALSE(level.VoteListSupported()) << "level " << l;
    EXPECT_EQ(level.LongGroupNamesSupported(), l > 1) << "level " << l;
    // The two tests treat an equal level differently: "at least" includes it, "behind" does not.
    EXPECT_TRUE(level.WeAreAtLeastThisLevel(static_cast<L>(l)));
    EXPECT_FALSE(level.GivenLevelBehindOurs(static_cast<L>(l)));
  }
  // The first argument is the level wanted and the second the level held: 4 satisfies 4, but 4
  // does not satisfy 5.
  EXPECT_TRUE(CodeLevel::GivenLevelAtLeast(static_cast<L>(4), static_cast<L>(4)));
  EXPECT_FALSE(CodeLevel::GivenLevelAtLeast(static_cast<L>(5), static_cast<L>(4)));
}

// Returns fixed counts whatever level is asked about, so a case decides directly how many
// providers are behind.
class FakeGroup : public ProviderLevels {
 public:
  FakeGroup(int clientsBehind, int suppBehind) : clients(clientsBehind), supp(suppBehind) {}
  int CheckProvidersClientLevel(unsigned short, int) override { return clients; }
  int CheckProvidersSuppLevel(unsigned short, int) override { return supp; }
  int clients, supp;
};

// The domain stands at 10. Wanting 9 passes unless a provider count is above 0, and then even
// kMixedOK in an unsafe domain does not help. Wanting 12 passes only with kMixedOK and an unsafe
// domain together.
TEST(CodeLevelAllow, ProvidersDomainLevelAndSafety) {
  CodeLevel domain;
  domain.SetCodeLevel(static_cast<L>(10), 0, "x");
  struct Case {
    const char* name;
    int want;
    int clientsBehind, suppBehind;
    CodeLevel::EAllowFunction mixed;
    const char* safety;  // COHORTD_NEW_FUNCTION
    bool allowed;
  } cases[] = {
      {"level reached", 9, 0, 0, CodeLevel::kMixedNotOK, "safe", true},
      {"a provider's client is behind", 9, 1, 0, CodeLevel::kMixedOK, "unsafe", false},
      {"a provider's client layer is behind", 9, 0, 2, CodeLevel::kMixedOK, "unsafe", false},
      {"newer level, mixing not allowed", 12, 0, 0, CodeLevel::kMixedNotOK, "unsafe", false},
      {"newer level in a safe domain", 12, 0, 0, CodeLevel::kMixedOK, "safe", false},
      {"newer level, mixing allowed, unsafe domain", 12, 0, 0, CodeLevel::kMixedOK, "unsafe", true},
  };
  for (const Case& c : cases) {
    ::setenv("HA_DOMAIN_TYPE", "TEST", 1);
    ::setenv("COHORTD_NEW_FUNCTION", c.safety, 1);
    // The safety setting is not an argument of AllowFunctionWantingLevel; it gets there through
    // gDomainInfo, which therefore has to read the environment again for each case.
    ASSERT_TRUE(gDomainInfo.SetDomain()) << c.name;
    FakeGroup g(c.clientsBehind, c.suppBehind);
    EXPECT_EQ(domain.AllowFunctionWantingLevel(static_cast<L>(c.want), &g, c.mixed), c.allowed) << c.name;
  }
}

}  // namespace
