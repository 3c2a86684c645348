// Identity rules: the one-wildcard patterns, the rule and identity checks,
// and the mapped user a matching rule yields.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/kz_idm/idm_rules.h"

namespace {

// A rule or identity record built from texts the test owns.
struct Record {
  // The structs from rule() and id() point into this record, so it must outlive them and stay
  // unchanged meanwhile. A second call rebuilds ptrs, which the earlier struct still uses.
  std::string rgy_id = "mech", rgy = "host";
  std::vector<std::string> tokens;
  std::vector<char*> ptrs;
  bool denial = false;
  std::string mapping;
  sec_buffer_s map{};

  idm_rule_s rule() {
    ptrs.clear();
    for (auto& t : tokens) ptrs.push_back(t.data());
    idm_rule_s r{};
    r.rgy_id = rgy_id.data();
    r.rgy = rgy.data();
    r.count = static_cast<std::uint32_t>(tokens.size());
    r.tokens = ptrs.empty() ? nullptr : ptrs.data();
    // A denial is a rule whose mapping pointer is null. An empty mapping text is different: it
    // gives a buffer of length 0, which the rule check refuses.
    if (!denial) {
      map = {static_cast<std::int32_t>(mapping.size()), mapping.data()};
      r.mapping = &map;
    }
    return r;
  }
  idm_id_s id() {
    ptrs.clear();
    for (auto& t : tokens) ptrs.push_back(t.data());
    return {rgy_id.data(), rgy.data(), static_cast<std::uint32_t>(tokens.size()), ptrs.data()};
  }
};

// The wildcard may stand for nothing, so "*ab" matches "ab". The parts around it may not share
// characters: "ab*ba" needs at least four, so "aba" fails although it starts with "ab" and ends
// with "ba".
TEST(Patterns, OneWildcardAnywhere) {
  struct Case {
    const char* pattern;
    const char* value;
    bool match;
  } cases[] = {
      {"abc", "abc", true},   {"abc", "abd", false}, {"*", "anything", true}, {"*ab", "xab", true},
      {"*ab", "ab", true},    {"*ab", "b", false},   {"ab*", "abc", true},    {"ab*", "xab", false},
      {"ab*ba", "aba", false}, {"ab*ba", "abba", true}, {"ab*ba", "abxyba", true}, {"ab*ba", "abxyb", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(idm__native_match_rgy(c.pattern, c.value) == 0, c.match) << c.pattern << " ~ " << c.value;
    EXPECT_EQ(idm__native_match_token(c.pattern, c.value) == 0, c.match) << c.pattern << " ~ " << c.value;
  }
  EXPECT_EQ(idm__native_match_token("", "x"), 4);
  EXPECT_EQ(idm__native_match_token("x", ""), 4);
}

// Compares at most n characters, starting from the last. With 2 only "ab" is seen and the result
// is 0; with 3 the x and y decide. A string that ends first counts as smaller.
TEST(Patterns, ComparingFromTheEnd) {
  EXPECT_EQ(idm__strncmpr("xab", "yab", 2), 0);
  EXPECT_LT(idm__strncmpr("xab", "yab", 3), 0);
  EXPECT_EQ(idm__strncmpr("ab", "ab", 5), 0);
  EXPECT_EQ(idm__strncmpr("ab", "xab", 3), -1);
  EXPECT_EQ(idm__strncmpr("a", "b", 0), 0);
}

// A mapping of "*" takes the user from one token, and map_token gives its position counted from 1.
// A lone token is the choice even if literal; among several, a full "*" beats "a*", and no single
// candidate means status 0x0002. A fixed mapping leaves the position at 0.
TEST(RuleCheck, WildcardMappingsPickTheirToken) {
  struct Case {
    std::vector<std::string> tokens;
    std::string mapping;
    std::uint16_t status;   // after the check
    std::uint16_t token;    // the mapping token when valid
  } cases[] = {
      {{"*"}, "*", 1, 1},
      {{"a*", "*"}, "*", 1, 2},           // the full wildcard decides
      {{"a*", "b*"}, "*", 0x0002, 0},     // ambiguous
      {{"*", "*"}, "*", 0x0002, 0},
      {{"lit"}, "*", 1, 1},               // a single literal token
      {{"a", "b"}, "*", 0x0002, 0},
      {{"a"}, "x*y", 0x0002, 0},
      {{"a**"}, "root", 0x0020, 0},
      {{}, "root", 0x0004, 0},
      {{""}, "root", 0x0004, 0},
      {{"a"}, "root", 1, 0},
  };
  for (Case& c : cases) {
    Record rec;
    rec.tokens = c.tokens;
    rec.mapping = c.mapping;
    idm_rule_s r = rec.rule();
    int rc = idm__native_check_rule(&r);
    EXPECT_EQ(r.status, c.status) << c.mapping;
    // The return code is 38 for each kind of bad rule; only the status tells them apart.
    EXPECT_EQ(rc, c.status == 1 ? 0 : 38);
    if (c.status == 1) {
      EXPECT_EQ(r.map_token, c.token);
    }
  }
  Record no_rgy;
  no_rgy.rgy = "";
  no_rgy.tokens = {"a"};
  no_rgy.mapping = "x";
  idm_rule_s r = no_rgy.rule();
  EXPECT_EQ(idm__native_check_rule(&r), 38);
  EXPECT_EQ(r.status, 0x0008);
  Record empty_map;
  empty_map.tokens = {"a"};
  r = empty_map.rule();
  EXPECT_EQ(idm__native_check_rule(&r), 38);
  EXPECT_EQ(r.status, 0x0010);
  // The rule goes in with the status of the first check still set, and must be refused again.
  EXPECT_EQ(idm__native_check_rule(&r), 38);  // a failed rule stays failed
}

// The result code separates a denial from no match, as both leave the user empty: "bad*" against
// "badguy" gives 0, alice against bob gives 38.
TEST(ApplyRule, MatchingRulesYieldTheirUser) {
  struct Case {
    std::vector<std::string> rule_tokens;
    std::string rule_rgy, mapping;
    bool denial;
    std::vector<std::string> id_tokens;
    std::string id_rgy;
    int rc;
    std::string user;
  } cases[] = {
      {{"*"}, "host", "*", false, {"u1"}, "host", 0, "u1"},
      {{"a*", "*"}, "*", "*", false, {"ax", "second"}, "h", 0, "second"},
      {{"alice"}, "*.example", "root", false, {"alice"}, "node.example", 0, "root"},
      {{"alice"}, "*.example", "root", false, {"alice"}, "node.other", 38, ""},
      {{"alice"}, "host", "root", false, {"bob"}, "host", 38, ""},
      {{"alice", "x"}, "host", "root", false, {"alice"}, "host", 38, ""},  // token counts differ
      {{"bad*"}, "host", "", true, {"badguy"}, "host", 0, ""},            // a denial matches: empty mapping
  };
  for (Case& c : cases) {
    Record rr, ir;
    rr.tokens = c.rule_tokens;
    rr.rgy = c.rule_rgy;
    rr.mapping = c.mapping;
    rr.denial = c.denial;
    ir.tokens = c.id_tokens;
    ir.rgy = c.id_rgy;
    // No separate check comes first: status and map_token are still 0, yet the "*" mapping has to
    // yield the right token, "second" in the case with two.
    idm_rule_s r = rr.rule();
    idm_id_s id = ir.id();
    sec_buffer_s out{};
    EXPECT_EQ(idm__native_apply_rule(&r, &id, &out), c.rc) << c.mapping << " " << c.id_rgy;
    // The length is used because nothing here promises a terminating NUL. Without a match the
    // value stays null and reads as an empty user.
    EXPECT_EQ(out.value ? std::string(static_cast<char*>(out.value), out.length) : "", c.user);
    idm__release_buffer(&out);
  }
  Record rr, ir;
  rr.tokens = ir.tokens = {"a"};
  rr.mapping = "x";
  ir.rgy_id = "other";
  idm_rule_s r = rr.rule();
  idm_id_s id = ir.id();
  sec_buffer_s out{};
  // Tokens and registry agree here, so the differing registry id alone must prevent the match.
  EXPECT_EQ(idm__native_apply_rule(&r, &id, &out), 38);  // registry ids differ
}

}  // namespace
