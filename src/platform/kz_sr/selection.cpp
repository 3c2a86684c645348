/*
 * Compiles a selection string into an expression handle and evaluates it against one row at a
 * time. Names are resolved at compile time by name_cb, which turns a column name into its index in
 * the image and a "$" name into the constant of its binding. During evaluation value_cb gets that
 * index back and decodes the cell only when the engine asks for it. matches() therefore needs an
 * image with the same column order as the one compiled against, and a compile() that succeeded.
 */
#include "platform/kz_sr/selection.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/kz_cu/cu_error.h"
#include "platform/kz_sr/table_store.h"
#include "platform/kz_sr/value_codec.h"

namespace kz::sr {
namespace {

constexpr int kUnknownColumn = 1, kUnknownVariable = 2, kNoSuffix = 3, kUnknownField = 4;

struct CompileContext {
  const TableImage* image;
  const sr_binding_t* bindings;
  std::uint32_t count;
  std::string bad_name;
  int reason = 0;
};

// A "$" name is looked up among the bindings alone, without its "$": "$RH" finds the binding "RH".
// Bindings with a null name are passed over, and of duplicates the first wins.
int name_cb(void* data, cu_expr_name_info_t* info) {
  auto* ctx = static_cast<CompileContext*>(data);
  const char* name = info->name;
  if (name[0] == '$') {
    for (std::uint32_t i = 0; i < ctx->count; ++i) {
      if (ctx->bindings[i].name && std::strcmp(ctx->bindings[i].name, name + 1) == 0) {
        info->is_constant = 1;
        info->type = ctx->bindings[i].type;
        info->value = ctx->bindings[i].value;
        return 0;
      }
    }
    ctx->bad_name = name;
    ctx->reason = kUnknownVariable;
    return kUnknownVariable;
  }
  int c = ctx->image->column_index(name);
  if (c < 0) {
    ctx->bad_name = name;
    ctx->reason = kUnknownColumn;
    info->why = "the table has no such column";
    return kUnknownColumn;
  }
  // Tested after the lookup, so an unknown column with a suffix is still reported as an unknown
  // column.
  if (info->suffix) {
    ctx->reason = kNoSuffix;
    info->why = "table columns take no \"@\" suffix";
    return kNoSuffix;
  }
  const Column& col = ctx->image->columns[static_cast<std::size_t>(c)];
  if (info->field) {
    for (std::size_t f = 0; f < col.sd.size(); ++f) {
      if (col.sd[f].name == info->field) {
        info->field_index = static_cast<std::uint32_t>(f);
        info->field_type = static_cast<kz_data_type_t>(col.sd[f].type);
        info->id = c;
        info->type = static_cast<kz_data_type_t>(col.type);
        return 0;
      }
    }
    ctx->reason = kUnknownField;
    info->why = "the column has no such field";
    return kUnknownField;
  }
  info->id = c;
  info->type = static_cast<kz_data_type_t>(col.type);
  return 0;
}

// Values of one row, decoded on demand and released after the evaluation.
struct EvalContext {
  const TableImage* image;
  const std::vector<Cell>* row;
  std::vector<void*> blocks;
  ~EvalContext() {
    for (void* b : blocks) std::free(b);
  }
};

int value_cb(void* data, const cu_expr_ref_t* ref, kz_value_t* value) {
  auto* ctx = static_cast<EvalContext*>(data);
  int id = ref->id;
  if (id < 0 || static_cast<std::size_t>(id) >= ctx->row->size()) return 1;
  const Cell& cell = (*ctx->row)[static_cast<std::size_t>(id)];
  std::uint32_t type = ctx->image->columns[static_cast<std::size_t>(id)].type;
  // Cleared first so that ptr is null unless the decoder sets it; otherwise a stale pointer could
  // land in blocks and be freed.
  std::memset(value, 0, sizeof *value);
  if (!value_from_cell(type, cell, value)) return 1;
  if (!is_fixed_type(type) && value->ptr) ctx->blocks.push_back(value->ptr);
  return 0;
}

}  // namespace

Selection::~Selection() {
  if (expr_) cu_free_expr_1(expr_, 0);
}

int Selection::compile(const char* text, const TableImage& image, const sr_binding_t* bindings,
                       std::uint32_t count) {
  if (!text || !*text) return SR_SUCCESS;
  // A null array counts as empty whatever count says, because name_cb indexes it up to count.
  CompileContext ctx{&image, bindings, bindings ? count : 0, {}, 0};
  int rc = cu_comp_expr_1(text, 0, name_cb, &ctx, &expr_);
  if (rc == CU_EXPR_OK) return SR_SUCCESS;
  // With 0 here the destructor has nothing to free, but matches() reads 0 as "every row", so a
  // caller must stop on the error.
  expr_ = 0;
  if (ctx.reason == kUnknownColumn)
    return sr_error(SR_COLUMN_NOT_FOUND, "The selection string names the column %1$s, which the table does not have.",
                    ctx.bad_name.c_str());
  // A type error is blamed on a variable only when bindings were given and the text holds a "$"
  // somewhere; without either it falls through to SR_BAD_SELECTION with the engine's own text.
  if (rc == CU_EXPR_BAD_VARIABLE || ctx.reason == kUnknownVariable ||
      (rc == CU_EXPR_TYPE && bindings && count && std::strchr(text, '$')))
    return sr_error(SR_BAD_VARIABLE_TYPE,
                    "The selection string \"%1$s\" has a positional variable without a value of a fitting type.", text);
  // Keep the engine's explanation: it says what was not accepted and where.
  cu_error_t* e = nullptr;
  char* why = nullptr;
  if (cu_get_error_1(&e) == 0) cu_get_errmsg_1(e, &why);
  sr_error(SR_BAD_SELECTION, "The selection string cannot be used. %1$s", why ? why : "");
  // Released only after sr_error has formatted the message, since why is one of its arguments.
  cu_rel_errmsg_1(why);
  cu_rel_error_1(e);
  return SR_BAD_SELECTION;
}

bool Selection::matches(const TableImage& image, const std::vector<Cell>& row, int* rc) const {
  (void)rc;
  if (!expr_) return true;
  EvalContext ctx{&image, &row, {}};
  int result = 0;
  // A row whose values cannot be evaluated (a subscript beyond its array, a missing
  // field) simply does not match.
  if (cu_exec_expr_1(expr_, 0, value_cb, &ctx, &result) != CU_EXPR_EVAL_OK) return false;
  return result != 0;
}

}  // namespace kz::sr
