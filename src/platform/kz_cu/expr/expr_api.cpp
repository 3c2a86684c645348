// The public calls: compiled expressions kept in a table under handles.
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/kz_cu/cu_codes.h"
#include "platform/kz_cu/cu_error.h"
#include "platform/kz_cu/expr/cu_expr.h"
#include "platform/kz_cu/expr/expr_eval.h"
#include "platform/kz_cu/expr/expr_parser.h"
#include "platform/kz_cu/expr/expr_probe.h"

namespace {

using kz::cu::expr::Compiled;

std::mutex g_mu;
// Shared ownership lets an expression be freed while another thread evaluates it: the tree lives
// until the last user drops its pointer.
std::map<cu_expr_handle_t, std::shared_ptr<const Compiled>> g_exprs;
// Starts at 1 so that 0 stays invalid, and only counts up, so a freed handle does not come to name
// a newer expression.
cu_expr_handle_t g_next = 1;

// Holds the lock just long enough to copy the pointer. Callers then work on the immutable tree
// unlocked, which allows parallel evaluation and lets callbacks call back into these functions.
std::shared_ptr<const Compiled> find(cu_expr_handle_t h) {
  std::lock_guard<std::mutex> lock(g_mu);
  auto it = g_exprs.find(h);
  return it == g_exprs.end() ? nullptr : it->second;
}

int bad_handle() {
  return cu_set_error_1(CU_EXPR_EVAL_BAD_HANDLE, nullptr, CU_CATALOG, 1, 52, "The expression handle is not valid.");
}

}  // namespace

int cu_comp_expr_1(const char* text, int /*mode*/, cu_expr_name_cb_t names, void* data, cu_expr_handle_t* expr) {
  if (expr) *expr = 0;
  if (!expr) return cu_set_error_1(CU_EXPR_BAD_ARGUMENT, nullptr, CU_CATALOG, 1, 3, "A required argument is missing.");
  std::unique_ptr<Compiled> c;
  // Compiling runs the caller's name callback, so it happens before the lock is taken; the mutex
  // is not recursive, and a callback that used another expression would deadlock.
  int rc = kz::cu::expr::compile(text, names, data, &c);
  if (rc) return rc;
  std::lock_guard<std::mutex> lock(g_mu);
  cu_expr_handle_t h = g_next++;
  g_exprs.emplace(h, std::shared_ptr<const Compiled>(std::move(c)));
  *expr = h;
  return CU_EXPR_OK;
}

int cu_exec_expr_1(cu_expr_handle_t expr, int /*options*/, cu_expr_value_cb_t values, void* data, int* result) {
  auto c = find(expr);
  if (!c || !result || !values) return bad_handle();
  *result = 0;
  return kz::cu::expr::evaluate(*c, values, data, result);
}

int cu_free_expr_1(cu_expr_handle_t expr, int /*options*/) {
  std::lock_guard<std::mutex> lock(g_mu);
  // Removes the table's reference only; an evaluation already under way keeps its own.
  return g_exprs.erase(expr) ? static_cast<int>(CU_EXPR_OK) : static_cast<int>(CU_EXPR_EVAL_BAD_HANDLE);
}

int cu_probe_expr_1(cu_expr_handle_t expr, int /*options*/, int id, cu_expr_probe_t** probe) {
  if (!probe) return cu_set_error_1(CU_EXPR_BAD_ARGUMENT, nullptr, CU_CATALOG, 1, 3, "A required argument is missing.");
  *probe = nullptr;
  auto c = find(expr);
  if (!c) return bad_handle();
  *probe = kz::cu::expr::probe(*c, id);
  if (!*probe) return cu_set_error_1(CU_ERR_NOMEM, nullptr, CU_CATALOG, 1, 55, "There is not enough memory.");
  return CU_EXPR_OK;
}

void cu_free_probe_1(cu_expr_probe_t* probe) { std::free(probe); }

int cu_expand_expr_1(cu_expr_handle_t expr, cu_expr_map_name_cb_t names, cu_expr_translate_cb_t translate,
                     cu_expr_release_cb_t release, void* ctx, char** text) {
  if (!text) return cu_set_error_1(CU_EXPR_BAD_ARGUMENT, nullptr, CU_CATALOG, 1, 3, "A required argument is missing.");
  *text = nullptr;
  auto c = find(expr);
  if (!c) return bad_handle();
  std::string out;
  kz::cu::expr::PrintCallbacks cb{names, translate, release, ctx};
  int rc = kz::cu::expr::print(*c, cb, &out);
  // These two branches turn the printer's codes into error objects that quote the source text; the
  // code itself is returned unchanged.
  if (rc == CU_EXPR_BAD_NAME)
    return cu_set_error_1(rc, nullptr, CU_CATALOG, 1, 53, "The expression \"%1$s\" names an attribute that has no printed name.",
                          c->source.c_str());
  if (rc)
    return cu_set_error_1(rc, nullptr, CU_CATALOG, 1, 54, "A value of the expression \"%1$s\" cannot be printed or translated.",
                          c->source.c_str());
  *text = static_cast<char*>(std::malloc(out.size() + 1));
  // The block comes from malloc because cu_free_expanded_1 releases it with free. The copy below
  // includes the NUL, hence size plus one.
  if (!*text) return cu_set_error_1(CU_ERR_NOMEM, nullptr, CU_CATALOG, 1, 55, "There is not enough memory.");
  std::memcpy(*text, out.c_str(), out.size() + 1);
  return CU_EXPR_OK;
}

void cu_free_expanded_1(char* text) { std::free(text); }

int cu_same_expr_1(cu_expr_handle_t expr, cu_expr_handle_t pattern, int /*options*/, int* same) {
  // The two lookups lock one after the other, so passing the same handle twice is fine.
  auto a = find(expr), b = find(pattern);
  if (!a || !b || !same) return bad_handle();
  *same = kz::cu::expr::same_form(*a->root, *b->root) ? 1 : 0;
  return CU_EXPR_OK;
}
