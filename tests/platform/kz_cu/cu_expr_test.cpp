// Guards the expression interface: names reach the callback first name first, a
// refusing callback stops the compile, evaluation asks the caller for values, and bad
// handles are reported rather than followed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/kz_cu/cu_expr.h"

namespace {

struct Names {
  std::vector<std::string> seen;
  static int cb(void* data, const char* name, cu_expr_name_info_t* info) {
    auto* self = static_cast<Names*>(data);
    self->seen.push_back(name);
    if (std::string(name) == "Bad") return 1;
    info->id = static_cast<int>(self->seen.size());
    info->type = std::string(name) == "Text" ? KZ_CHAR_PTR : KZ_INT64;
    return 0;
  }
};

int value_cb(void* data, int id, kz_value_t* v) {
  auto* vals = static_cast<std::vector<std::int64_t>*>(data);
  if (id < 1 || static_cast<std::size_t>(id) > vals->size()) return 1;
  v->val_int64 = (*vals)[static_cast<std::size_t>(id) - 1];
  return 0;
}

TEST(CuExpr, CompileAndEvaluateThroughCallbacks) {
  Names n;
  cu_expr_handle_t e = 0;
  ASSERT_EQ(cu_comp_expr_1("(First >= -2) && Second != 0x10", 0, Names::cb, &n, &e), CU_EXPR_OK);
  ASSERT_EQ(n.seen.size(), 2u);
  EXPECT_EQ(n.seen[0], "First") << "the first name must be delivered first";
  std::vector<std::int64_t> vals = {-2, 5};
  int result = -1;
  ASSERT_EQ(cu_exec_expr_1(e, 0, value_cb, &vals, &result), CU_EXPR_EVAL_OK);
  EXPECT_EQ(result, 1);
  vals = {-3, 5};
  ASSERT_EQ(cu_exec_expr_1(e, 0, value_cb, &vals, &result), CU_EXPR_EVAL_OK);
  EXPECT_EQ(result, 0);
  vals = {0};
  EXPECT_EQ(cu_exec_expr_1(e, 0, value_cb, &vals, &result), CU_EXPR_EVAL_NO_VALUE);
  EXPECT_EQ(cu_free_expr_1(e, 0), CU_EXPR_OK);
  EXPECT_EQ(cu_exec_expr_1(e, 0, value_cb, &vals, &result), CU_EXPR_EVAL_BAD_HANDLE);

  Names m;
  EXPECT_EQ(cu_comp_expr_1("Bad == 1 && Other == 2", 0, Names::cb, &m, &e), CU_EXPR_BAD_NAME);
  EXPECT_EQ(m.seen.size(), 1u) << "compiling must stop at the refused name";
  EXPECT_EQ(cu_comp_expr_1("Text == 1", 0, Names::cb, &m, &e), CU_EXPR_TYPE);
  EXPECT_EQ(cu_comp_expr_1("", 0, Names::cb, &m, &e), CU_EXPR_SYNTAX);
  EXPECT_EQ(cu_comp_expr_1("A == 1 || A == 2", 0, Names::cb, &m, &e), CU_EXPR_UNSUPPORTED);
  EXPECT_EQ(cu_comp_expr_1("A@P != A", 0, Names::cb, &m, &e), CU_EXPR_UNSUPPORTED);
}

}  // namespace
