// Guards the expression language as written in cu_expr.h: every operator, literal
// form and value kind against known values, operator precedence, list semantics of
// arrays and sets, the previous-value suffix, and evaluation errors that are reported
// rather than guessed.
#include <gtest/gtest.h>

#include "tests/platform/kz_cu/expr/expr_test_names.h"

namespace {

using kz::test::World;

struct Case {
  const char* text;
  int expected;  // 1 true, 0 false
};

TEST(ExprEval, OperatorsLiteralsAndKinds) {
  World w;
  const Case cases[] = {
      // Numbers: decimal, hexadecimal, negative, floats, mixed kinds compare exactly.
      {"Count == 7", 1}, {"Count != 7", 0}, {"Count < 8", 1}, {"Count <= 7", 1}, {"Count > 7", 0}, {"Count >= 8", 0},
      {"Count == 0x7", 1}, {"Count == 007", 1}, {"Neg == -42", 1}, {"Neg < -41.5", 1}, {"Ratio == 0.75", 1},
      {"Ratio == 7.5e-1", 1}, {"Ratio < 1", 1}, {"Count == 7.0", 1}, {"Count == 7.000001", 0},
      {"Big == 0xFFFFFFFFFFFFFFF0", 1}, {"Big == 18446744073709551600", 1}, {"Big > 9223372036854775807", 1},
      {"Big > -1", 1}, {"-9223372036854775808 < Neg", 1},
      // Arithmetic and bitwise, with precedence.
      {"Count + 1 == 8", 1}, {"Count - 2 * 3 == 1", 1}, {"(Count - 2) * 3 == 15", 1}, {"Count / 2 == 3", 1},
      {"Count % 4 == 3", 1}, {"Ratio * 4 == 3", 1}, {"Flags & 4", 1}, {"Flags & 2", 0}, {"(Flags | 2) == 7", 1},
      {"(Flags ^ 1) == 4", 1}, {"~Quiet == -1", 1}, {"-Count == -7", 1}, {"Count & 3 == 3", 1},
      // Logic: precedence of && over ||, negation, truthiness of bare operands.
      {"Count == 1 || Count == 7 && Quiet == 0", 1}, {"(Count == 1 || Count == 7) && Quiet == 1", 0},
      {"!(Count == 7)", 0}, {"!Quiet", 1}, {"Count", 1}, {"Quiet", 0}, {"Name", 1}, {"Empty", 0},
      {"NoNodes", 0}, {"NodeList", 1}, {"Handle", 1}, {"Count == 1 || Count == 2 || Count == 7", 1},
      // Texts: both quotes, escapes, order, patterns.
      {"Name == 'node1.example'", 1}, {"Name == \"node1.example\"", 1}, {"Name != 'node1'", 1},
      {"Name < 'node2'", 1}, {"Name > 'node1'", 1}, {"Name ?= 'node*'", 1}, {"Name ?= '*.exam?le'", 1},
      {"Name ?= 'node'", 0}, {"Name ?= '*'", 1}, {"Empty ?= '*'", 1}, {"'it''s' == 'it'", -1},
      {"'a\\'b' == \"a'b\"", 1}, {"'back\\\\slash' == \"back\\\\slash\"", 1}, {"'a\\nb' ?= 'a?nb'", 1},
      // Arrays and sets: "some element" semantics, ranges, != as not ==.
      {"NodeIDs == 0x2222", 1}, {"NodeIDs == 0x3333", 0}, {"NodeIDs != 0x3333", 1}, {"NodeIDs != 0x1111", 0},
      {"NodeIDs |< {0x3333, 0x2222}", 1}, {"NodeIDs IN {0x3333}", 0}, {"NodeList |< {1..3}", 1},
      {"NodeList |< {4..6}", 0}, {"NodeList |< {4..6, 7}", 1}, {"Count IN {1, 5..8}", 1}, {"Count IN {}", 0},
      {"Count != {}", 1}, {"NodeList > 5", 1}, {"NodeList < 3", 0}, {"{1..3} < Count", 1},
      {"NoNodes == 3", 0}, {"NoNodes != 3", 1}, {"Names |< {'beta'}", 1}, {"Names ?= 'al*'", 1},
      {"Names == 'gamma'", 0}, {"NodeList[1] == 7", 1}, {"NodeList[0] == 7", 0}, {"Count |< NodeList", 1},
      // Resource handles as six numbers.
      {"Handle == '0x4005 0 1 2 3 4'", 1}, {"Handle != \"16389 0x0 0x1 0x2 0x3 0x5\"", 1},
      // Structured data through fields, of one value and of every element of an array.
      {"Endpoint.Port == 80", 1}, {"Endpoint.Host == 'web'", 1}, {"Endpoints.Port |< {443}", 1},
      {"Endpoints.Host == 'ftp'", 0}, {"Endpoints[0].Port == 22", 1},
      // The previous value through the suffix.
      {"Count != Count@P", 1}, {"Count@P == 5", 1}, {"Count - Count@P == 2", 1},
      // Blanks, tabs and newlines between tokens; IN as a name where a value is expected.
      {"\tCount\n==\r7 ", 1},
  };
  for (const Case& c : cases) {
    int rc = 0;
    EXPECT_EQ(w.eval(c.text, &rc), c.expected) << c.text << " (code " << rc << ") " << kz::test::error_text();
  }
}

TEST(ExprEval, EvaluationErrorsAreReported) {
  World w;
  const struct {
    const char* text;
    int code;
  } cases[] = {
      {"Missing == 1", CU_EXPR_EVAL_NO_VALUE},
      {"Count / Quiet == 1", CU_EXPR_EVAL_DIVIDE},
      {"Count % Quiet == 1", CU_EXPR_EVAL_DIVIDE},
      {"Ratio / 0 == 1", CU_EXPR_EVAL_DIVIDE},
      {"Big * Big > 0", CU_EXPR_EVAL_OVERFLOW},
      {"Big + 16 > 0", CU_EXPR_EVAL_OVERFLOW},
      {"-Big < 0", CU_EXPR_EVAL_OVERFLOW},
      {"NodeList[2] == 1", CU_EXPR_EVAL_BAD_INDEX},
      {"Ratio & 1", CU_EXPR_EVAL_BAD_TYPE},
  };
  for (const auto& c : cases) {
    int rc = 0;
    EXPECT_EQ(w.eval(c.text, &rc), -2) << c.text;
    EXPECT_EQ(rc, c.code) << c.text;
  }
  // Short-circuit: the right side is not evaluated when the left decides.
  EXPECT_EQ(w.eval("Count == 7 || Missing == 1"), 1);
  EXPECT_EQ(w.eval("Quiet == 1 && Missing == 1"), 0);

  int result = 0;
  EXPECT_EQ(cu_exec_expr_1(0, 0, World::values, &w, &result), CU_EXPR_EVAL_BAD_HANDLE);
  int rc = 0;
  cu_expr_handle_t e = w.compile("Count == 7", &rc);
  ASSERT_NE(e, 0u);
  EXPECT_EQ(cu_free_expr_1(e, 0), CU_EXPR_OK);
  EXPECT_EQ(cu_exec_expr_1(e, 0, World::values, &w, &result), CU_EXPR_EVAL_BAD_HANDLE) << "a freed handle is not followed";
  EXPECT_EQ(cu_free_expr_1(e, 0), CU_EXPR_EVAL_BAD_HANDLE);
}

TEST(ExprEval, BoundVariablesAreConstants) {
  World w;
  kz_value_t s{}, n{}, list{};
  s.ptr_char = const_cast<char*>("node1.example");
  n.val_int64 = 7;
  w.var_types = {{"S", KZ_CHAR_PTR}, {"N", KZ_INT64}, {"L", KZ_INT32_ARRAY}};
  auto* a = static_cast<kz_array_t*>(std::calloc(1, KZ_ARRAY_SIZE(2)));
  a->count = 2;
  a->elements[0].val_int32 = 1;
  a->elements[1].val_int32 = 7;
  list.ptr_array = a;
  w.var_values = {{"S", s}, {"N", n}, {"L", list}};
  int rc = 0;
  cu_expr_handle_t e = w.compile("Name == $S && Count == $N && Count |< $L", &rc);
  ASSERT_NE(e, 0u) << kz::test::error_text();
  // The constant was copied at compile time: changing or freeing the caller's value
  // afterwards changes nothing.
  std::free(a);
  int result = 0;
  ASSERT_EQ(cu_exec_expr_1(e, 0, World::values, &w, &result), CU_EXPR_EVAL_OK);
  EXPECT_EQ(result, 1);
  cu_free_expr_1(e, 0);
  EXPECT_EQ(w.eval("Name == $Nope", &rc), -1);
  EXPECT_EQ(rc, CU_EXPR_NAME_REFUSED | 9);
  EXPECT_EQ(w.eval("Name == $N", &rc), -1) << "a number variable against a text";
  EXPECT_EQ(rc, CU_EXPR_TYPE);
}

}  // namespace
