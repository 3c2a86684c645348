/*
 * Compiles a filter text into an expression and evaluates it against the properties of one
 * process. The expression library calls back into two functions: validate resolves the names at
 * compile time and notes them in the mask, and value supplies their contents during evaluation.
 * The ids link the two, so a name added to propList also needs a case in value.
 */
#include "sysgauged/program/program_filter.h"

#include <cstdlib>
#include <cstring>

#include "platform/kz_cu/cu_error.h"
#include "platform/norq_base/c_exception.h"

namespace sysgauge::program {

namespace {

struct Variable {
  const char* name;
  int id;
  kz_data_type_t type;
};
const Variable propList[] = {
    {"ruser", kRuser, KZ_CHAR_PTR},
    {"user", kUser, KZ_CHAR_PTR},
    {"args", kArgs, KZ_CHAR_PTR_ARRAY},
    {"exec", kExec, KZ_INT32},
};

int validate(void* data, cu_expr_name_info_t* info) {
  auto* mask = static_cast<unsigned*>(data);
  if (info->index != CU_EXPR_NO_INDEX || info->field || info->suffix) {
    info->why = "a filter variable may not be subscripted";
    return 1;
  }
  for (const Variable& v : propList)
    if (std::strcmp(info->name, v.name) == 0) {
      // The id is also the bit in the mask: a filter naming user (1) and exec (3) gets the mask 2
      // + 8 = 10.
      info->id = v.id;
      info->type = v.type;
      *mask |= 1u << v.id;
      return 0;
    }
  info->why = "not a filter variable (ruser, user, args, exec)";
  return 2;
}

struct Evaluation {
  const FilterValues* v;
  kz_array_t* args = nullptr;
  // Frees the array alone; its elements point into the strings of the FilterValues, which must
  // outlive the evaluation.
  ~Evaluation() { std::free(args); }
};

int value(void* data, const cu_expr_ref_t* ref, kz_value_t* out) {
  auto* e = static_cast<Evaluation*>(data);
  switch (ref->id) {
    case kRuser: out->ptr_char = const_cast<char*>(e->v->ruser.c_str()); return 0;
    case kUser: out->ptr_char = const_cast<char*>(e->v->user.c_str()); return 0;
    case kExec: out->val_int32 = e->v->exec; return 0;
    case kArgs: {
      if (!e->v->args) return 1;
      // Built at the first reference and kept for the rest of the evaluation, so a filter that
      // names args twice converts them once.
      if (!e->args) {
        std::size_t n = e->v->args->size();
        e->args = static_cast<kz_array_t*>(std::calloc(1, KZ_ARRAY_SIZE(n)));
        if (!e->args) return 1;
        e->args->count = static_cast<std::uint32_t>(n);
        for (std::size_t i = 0; i < n; ++i) e->args->elements[i].ptr_char = const_cast<char*>((*e->v->args)[i].c_str());
      }
      out->ptr_array = e->args;
      return 0;
    }
    default: return 1;
  }
}

}  // namespace

ProgramFilter::ProgramFilter(const std::string& text) {
  if (text.empty()) return;
  unsigned mask = 0;
  cu_expr_handle_t h = 0;
  if (cu_comp_expr_1(text.c_str(), 8, validate, &mask, &h) != 0) {
    cu_error_t* err = nullptr;
    cu_get_error_1(&err);
    norq_base::CErrorException ex("ProgramFilter", __LINE__, __FILE__, err);
    cu_rel_error_1(err);
    throw ex;
  }
  expr_ = h;
  mask_ = mask;
}

ProgramFilter::~ProgramFilter() {
  if (expr_) cu_free_expr_1(expr_, 0);
}

bool ProgramFilter::matches(const FilterValues& v) const {
  if (!expr_) return true;
  Evaluation e{&v};
  int result = 0;
  // An evaluation that fails counts as no match, whereas an absent filter matches every process.
  return cu_exec_expr_1(expr_, 8, value, &e, &result) == 0 && result != 0;
}

}  // namespace sysgauge::program
