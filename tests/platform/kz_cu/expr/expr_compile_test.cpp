// Guards compiling: malformed and hostile texts give a clear error with a position
// (never a crash or a hang, however deep the nesting), names reach the callback in
// text order and a refused name stops the compile with the caller's reason.
#include <gtest/gtest.h>

#include <string>

#include "tests/platform/kz_cu/expr/expr_test_names.h"

namespace {

using kz::test::error_text;
using kz::test::World;

std::string repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(ExprCompile, MalformedTextsAreRefusedWithTheirCode) {
  World w;
  const struct {
    std::string text;
    int code;
  } cases[] = {
      {"", CU_EXPR_SYNTAX},
      {"   ", CU_EXPR_SYNTAX},
      {"Count ==", CU_EXPR_SYNTAX},
      {"== 1", CU_EXPR_SYNTAX},
      {"(Count == 1", CU_EXPR_SYNTAX},
      {"Count == 1)", CU_EXPR_SYNTAX},
      {"Count = 1", CU_EXPR_SYNTAX},
      {"Count == 1 == 1", CU_EXPR_SYNTAX},
      {"Count == 'open", CU_EXPR_SYNTAX},
      {"Count == 0x", CU_EXPR_SYNTAX},
      {"Count == 12abc", CU_EXPR_SYNTAX},
      {"Count == 99999999999999999999999", CU_EXPR_SYNTAX},
      {"Count == -18446744073709551615", CU_EXPR_SYNTAX},
      {"Count # 1", CU_EXPR_SYNTAX},
      {"Count ? 1", CU_EXPR_SYNTAX},
      {"Count == {1, 2", CU_EXPR_SYNTAX},
      {"Count == {{1}}", CU_EXPR_SYNTAX},
      {"Count == $", CU_EXPR_SYNTAX},
      {"NodeList[x] == 1", CU_EXPR_SYNTAX},
      {"NodeList[-1] == 1", CU_EXPR_SYNTAX},
      {"Count @P == 1", CU_EXPR_SYNTAX},
      {"Endpoint. Port == 1", CU_EXPR_SYNTAX},
      {"Count == 1 &&", CU_EXPR_SYNTAX},
      {"Count IN", CU_EXPR_SYNTAX},
      // Kinds that cannot be combined.
      {"Name == 1", CU_EXPR_TYPE},
      {"Count == 'x'", CU_EXPR_TYPE},
      {"Name + 1 == 2", CU_EXPR_TYPE},
      {"NodeList + 1 == 2", CU_EXPR_TYPE},
      {"Count ?= 'x*'", CU_EXPR_TYPE},
      {"Handle < '1 2 3 4 5 6'", CU_EXPR_TYPE},
      {"Handle == 'not six numbers'", CU_EXPR_TYPE},
      {"Handle == Name", CU_EXPR_TYPE},
      {"Endpoint == 1", CU_EXPR_TYPE},
      {"Count[0] == 1", CU_EXPR_TYPE},
      {"Count == {1, 'a'}", CU_EXPR_TYPE},
      {"Count == {'a'..'b'}", CU_EXPR_TYPE},
      {"-Name", CU_EXPR_TYPE},
      // Names the callback refuses carry its reason.
      {"Nope == 1", CU_EXPR_NAME_REFUSED | 9},
      {"Count@Q == 1", CU_EXPR_NAME_REFUSED | 7},
      {"Endpoint.Nope == 1", CU_EXPR_NAME_REFUSED | 8},
      {"Count.Port == 1", CU_EXPR_NAME_REFUSED | 8},
  };
  for (const auto& c : cases) {
    int rc = 0;
    EXPECT_EQ(w.compile(c.text.c_str(), &rc), 0u) << c.text;
    EXPECT_EQ(rc, c.code) << c.text << ": " << error_text();
    EXPECT_NE(error_text().find("position"), std::string::npos) << c.text << ": " << error_text();
  }
  int rc = 0;
  EXPECT_EQ(w.compile(nullptr, &rc), 0u);
  EXPECT_EQ(rc, CU_EXPR_BAD_ARGUMENT);
}

TEST(ExprCompile, DeepOrHugeTextsAreRefusedNotFollowed) {
  World w;
  const struct {
    std::string text;
    int code;  // CU_EXPR_OK when the text must compile
  } cases[] = {
      {repeat("(", 100000) + "Count" + repeat(")", 100000), CU_EXPR_TOO_COMPLEX},
      {repeat("!", 100000) + "Count", CU_EXPR_TOO_COMPLEX},
      {repeat("-", 100000) + "Count", CU_EXPR_TOO_COMPLEX},
      {"Count == " + repeat("{", 5000), CU_EXPR_TOO_COMPLEX},
      {"Count" + repeat(" + 1", 5000) + " > 0", CU_EXPR_TOO_COMPLEX},
      {std::string(70000, ' ') + "Count", CU_EXPR_TOO_COMPLEX},
      {"Count IN {" + repeat("1, ", 20000) + "2}", CU_EXPR_TOO_COMPLEX},
      // Long flat chains stay shallow and compile.
      {"Count == 1" + repeat(" || Count == 1", 3000), CU_EXPR_OK},
      {repeat("(", 60) + "Count" + repeat(")", 60) + " == 7", CU_EXPR_OK},
  };
  for (const auto& c : cases) {
    int rc = 0;
    cu_expr_handle_t e = w.compile(c.text.c_str(), &rc);
    EXPECT_EQ(rc, c.code) << c.text.substr(0, 40) << ": " << error_text();
    if (e) {
      int result = 0;
      EXPECT_EQ(cu_exec_expr_1(e, 0, World::values, &w, &result), CU_EXPR_EVAL_OK);
      cu_free_expr_1(e, 0);
    }
  }
}

TEST(ExprCompile, NamesGoToTheCallbackInTextOrder) {
  World w;
  int rc = 0;
  cu_expr_handle_t e = w.compile("(Name ?= 'n*') && Count@P < Count || NodeList[1].x == 1", &rc);
  EXPECT_EQ(e, 0u) << "NodeList has no fields";
  ASSERT_GE(w.seen.size(), 4u);
  EXPECT_EQ(w.seen[0], "Name") << "the first name must be delivered first";
  EXPECT_EQ(w.seen[1], "Count");
  EXPECT_EQ(w.seen[2], "Count");
  EXPECT_EQ(w.seen[3], "NodeList");

  World v;
  EXPECT_EQ(v.compile("Nope == 1 && Count == 2", &rc), 0u);
  EXPECT_EQ(v.seen.size(), 1u) << "compiling must stop at the refused name";
  EXPECT_NE(error_text().find("no such attribute"), std::string::npos) << error_text();
  EXPECT_NE(error_text().find("Nope"), std::string::npos) << error_text();

  // IN is a keyword only where an operator is expected.
  World u;
  u.ids["IN"] = u.ids["Count"];
  EXPECT_EQ(u.eval("IN IN {7}"), 1);
}

}  // namespace
