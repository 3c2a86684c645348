#include "platform/kz_sr/selection.h"

#include <cstring>
#include <string>

#include "platform/kz_cu/cu_error.h"
#include "platform/kz_sr/table_store.h"

namespace kz::sr {
namespace {

constexpr int kUnknownColumn = 1, kUnknownVariable = 2;

struct CompileContext {
  const TableImage* image;
  const sr_binding_t* bindings;
  std::uint32_t count;
  std::string bad_name;
  int reason = 0;
};

int name_cb(void* data, const char* name, cu_expr_name_info_t* info) {
  auto* ctx = static_cast<CompileContext*>(data);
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
    return 1;
  }
  int c = ctx->image->column_index(name);
  if (c < 0) {
    ctx->bad_name = name;
    ctx->reason = kUnknownColumn;
    return 1;
  }
  info->id = c;
  info->type = static_cast<kz_data_type_t>(ctx->image->columns[static_cast<std::size_t>(c)].type);
  return 0;
}

struct EvalContext {
  const TableImage* image;
  const std::vector<Cell>* row;
  kz_resource_handle_t handle;  // scratch for one handle value at a time
};

int value_cb(void* data, int id, kz_value_t* value) {
  auto* ctx = static_cast<EvalContext*>(data);
  if (id < 0 || static_cast<std::size_t>(id) >= ctx->row->size()) return 1;
  const Cell& cell = (*ctx->row)[static_cast<std::size_t>(id)];
  std::uint32_t type = ctx->image->columns[static_cast<std::size_t>(id)].type;
  std::memset(value, 0, sizeof *value);
  if (is_fixed_type(type)) {
    std::memcpy(value, cell.slot.data(), 8);
  } else if (type == KZ_CHAR_PTR) {
    value->ptr_char = cell.bytes.empty() ? nullptr : const_cast<char*>(cell.bytes.data());
  } else if (type == KZ_RSRC_HANDLE_PTR) {
    if (cell.bytes.size() == 20) {
      const char* p = cell.bytes.data();
      std::memcpy(&ctx->handle.header, p, 2);
      std::memcpy(&ctx->handle.location, p + 2, 2);
      std::memcpy(&ctx->handle.id1, p + 4, 4);
      std::memcpy(&ctx->handle.id2, p + 8, 4);
      std::memcpy(&ctx->handle.id3, p + 12, 4);
      std::memcpy(&ctx->handle.id4, p + 16, 4);
      value->ptr_rsrc_handle = &ctx->handle;
    }
  } else {
    return 1;  // the engine refuses other types when compiling
  }
  return 0;
}

}  // namespace

Selection::~Selection() {
  if (expr_) cu_free_expr_1(expr_, 0);
}

int Selection::compile(const char* text, const TableImage& image, const sr_binding_t* bindings,
                       std::uint32_t count) {
  if (!text || !*text) return SR_SUCCESS;
  CompileContext ctx{&image, bindings, bindings ? count : 0, {}, 0};
  int rc = cu_comp_expr_1(text, 0, name_cb, &ctx, &expr_);
  if (rc == CU_EXPR_OK) return SR_SUCCESS;
  expr_ = 0;
  if (rc == CU_EXPR_BAD_NAME && ctx.reason == kUnknownColumn)
    return sr_error(SR_COLUMN_NOT_FOUND, "The selection string names the column %1$s, which the table does not have.",
                    ctx.bad_name.c_str());
  if (rc == CU_EXPR_BAD_VARIABLE || (rc == CU_EXPR_BAD_NAME && ctx.reason == kUnknownVariable))
    return sr_error(SR_BAD_VARIABLE_TYPE,
                    "The selection string \"%1$s\" has a positional variable without a value of a fitting type.", text);
  // Keep the engine's explanation: it says what form was not accepted.
  cu_error_t* e = nullptr;
  char* why = nullptr;
  if (cu_get_error_1(&e) == 0) cu_get_errmsg_1(e, &why);
  sr_error(SR_BAD_SELECTION, "The selection string cannot be used. %1$s", why ? why : "");
  cu_rel_errmsg_1(why);
  cu_rel_error_1(e);
  return SR_BAD_SELECTION;
}

bool Selection::matches(const TableImage& image, const std::vector<Cell>& row, int* rc) const {
  if (!expr_) return true;
  EvalContext ctx{&image, &row, {}};
  int result = 0;
  int r = cu_exec_expr_1(expr_, 0, value_cb, &ctx, &result);
  if (r != CU_EXPR_EVAL_OK) {
    *rc = sr_error(SR_BAD_SELECTION, "The selection string could not be evaluated (code %1$d).", r);
    return false;
  }
  return result != 0;
}

}  // namespace kz::sr
