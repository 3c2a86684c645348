// Guards which names count as the product's own resource classes: exactly
// the classes of the system's managers with the maker's prefix, compared
// case by case; nothing else, not even a prefix or a class without it.
#include "domainmgrd/base/names.h"

#include <gtest/gtest.h>

namespace {

using namespace dmg;

TEST(ProductClasses, ExactNamesWithThePrefixOnly) {
  struct Case {
    const char* name;
    bool own;
  } cases[] = {
      {"ZEQ.PeerDomain", true},       {"ZEQ.PeerNode", true},        {"ZEQ.TieBreaker", true},
      {"ZEQ.NetworkInterface", true}, {"ZEQ.EventResponse", true},   {"ZEQ.AuditLog", true},
      {"ZEQ.Host", true},             {"ZEQ.ManagedNode", true},     {"ZEQ.LparCmd", true},
      {"PeerDomain", false},          {"ZEQ.", false},               {"ZEQ", false},
      {"zeq.PeerDomain", false},      {"ZEQ.peerdomain", false},     {"ZEQ.PeerDomainX", false},
      {"ZEQ.PeerDomai", false},       {"ZEQ.TestCoordinator", false}, {"", false},
      {nullptr, false},
  };
  for (const Case& c : cases) EXPECT_EQ(isNORQResourceClass(c.name), c.own) << (c.name ? c.name : "(none)");
}

}  // namespace
