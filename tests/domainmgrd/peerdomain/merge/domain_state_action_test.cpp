// What this node answers a merging peer's GetDomainState: two elements
// without an online domain, nine while online, and an error, never the
// oldest configuration version (0), when its version cannot be read.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "domainmgrd/peerdomain/merge/domain_state_answer.h"
#include "tests/domainmgrd/support/online_domain.h"

namespace {

using namespace dmg;

// The starting values mark what was never delivered: -1 elements means no normal response came,
// and ~0 means no version was seen.
struct Answer : norq_rmf2v::RMActionResponse {
  Answer() : RMActionResponse(norq_rmf2v::RMRequestContext{}) {}
  int elements = -1;
  unsigned long long version = ~0ull;
  bool error = false;
  void ActionResponse(int, const kz_structured_data_t* sd) override {
    elements = static_cast<int>(sd->count);
    // The version is the fourth element, so the two-element answer is not read past its end and
    // leaves version at ~0.
    if (sd->count > 3) version = sd->elements[3].value.val_uint64;
  }
  void ActionErrorResponse(int, const cu_error_t* e) override { error = e != nullptr; }
};

struct UnreadableVersion : dmgtest::OnlineDomain {
  UnreadableVersion() : OnlineDomain("d1") {}
  unsigned long long getConfigVersion() override { throw std::runtime_error("the version table cannot be read"); }
};
struct AtVersion : dmgtest::OnlineDomain {
  AtVersion() : OnlineDomain("d1") {}
  // Neither 0 nor ~0, so a match shows that the version really came from the domain.
  unsigned long long getConfigVersion() override { return 0x2a; }
};

TEST(DomainStateAction, AnUnreadableVersionIsAnErrorNotTheOldestConfiguration) {
  // Fixed counts stand in for a real scan, so the cases differ only in the domain they pass.
  auto scan = [](unsigned* c, unsigned* k, unsigned* m) { *c = 3, *k = 0, *m = 1; };
  AtVersion online;
  UnreadableVersion broken;
  struct Case {
    const char* what;
    Domain* d;
    int elements;
    unsigned long long version;
    bool error;
  } cases[] = {
      {"no online domain", nullptr, 2, ~0ull, false},
      {"online", &online, 9, 0x2a, false},
      {"online, its version unreadable", &broken, -1, ~0ull, true},
  };
  for (const Case& c : cases) {
    Answer a;
    answerDomainState(c.d, scan, 0x77, 11, &a);
    // For the unreadable version, -1 here together with the error flag shows that the error
    // replaced the normal response and was not sent after it.
    EXPECT_EQ(a.elements, c.elements) << c.what;
    EXPECT_EQ(a.version, c.version) << c.what;
    EXPECT_EQ(a.error, c.error) << c.what;
  }
}

}  // namespace
