// Guards which names count as the product's own resource classes: exactly
// the classes of the system's managers with the maker's prefix, compared
// case by case; nothing else, not even a prefix or a class without it.
#include "domainmgrd/base/names.h"

#include <gtest/gtest.h>

#include <string>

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

// A domain's name as the node can keep it: a word of its domain files (no
// blank, no line end, no '/'), fitting the cluster record every program
// reads (63 characters), none of the node's own entries of its tree; a
// leading '-' is no reason to refuse one.
TEST(DomainNames, AWordOfTheDomainFilesThatFitsTheClusterRecord) {
  struct Case {
    std::string name;
    bool valid;
  } cases[] = {
      {"pd1", true},          {"-pd1", true},          {std::string(63, 'a'), true},
      {std::string(64, 'a'), false}, {"a b", false},   {"a\nb", false},
      {"a/b", false},         {".", false},            {"..", false},
      {"IW", false},          {"cfg", false},          {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_valid_domain_name(c.name.c_str()), c.valid) << c.name;
}

}  // namespace
