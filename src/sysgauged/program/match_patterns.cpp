#include "sysgauged/program/match_patterns.h"

#include <cstring>

#include "platform/kz_cu/cu_error.h"
#include "platform/norq_base/c_exception.h"
#include "sysgauged/program/program_attrs.h"

namespace sysgauge::program {

namespace {

struct Pattern {
  unsigned mask;
  const char* text;
};
const Pattern Patterns[] = {
    {0x10, "ProgramName == \" \""},
    {0x30, "ProgramName == \" \" && Filter == \" \""},
    {0x18, "(NodeIDs |< {1}) && (ProgramName == \" \")"},
    {0x38, "(NodeIDs |< {1}) && (ProgramName == \" \" && Filter == \" \")"},
    {0x14, "(Variety |< {1}) && (ProgramName == \" \")"},
    {0x34, "(Variety |< {1}) && (ProgramName == \" \" && Filter == \" \")"},
    {0x1c, "(Variety |< {1}) && (NodeIDs |< {1}) && (ProgramName == \" \")"},
    {0x3c, "(Variety |< {1}) && (NodeIDs |< {1}) && (ProgramName == \" \" && Filter == \" \")"},
};

struct Attr {
  const char* name;
  int id;
  kz_data_type_t type;
};
// The only attributes a served selection may name.
const Attr matchAttrIds[] = {
    {"ProgramName", kProgramName, KZ_CHAR_PTR},
    {"Filter", kFilter, KZ_CHAR_PTR},
    {"Variety", kVariety, KZ_UINT32},
    {"NodeIDs", kNodeIDs, KZ_UINT64_ARRAY},
};

int validate2(void* data, cu_expr_name_info_t* info) {
  auto* mask = static_cast<unsigned*>(data);
  if (info->index != CU_EXPR_NO_INDEX || info->field || info->suffix) return 1;
  for (const Attr& a : matchAttrIds)
    if (std::strcmp(info->name, a.name) == 0) {
      if (*mask & (1u << a.id)) return 2;  // named twice
      *mask |= 1u << a.id;
      info->id = a.id;
      info->type = a.type;
      return 0;
    }
  return 3;
}

// The one non-empty text a name is compared with; false otherwise.
bool single_text(cu_expr_probe_t* p, std::string* out) {
  if (!p || p->complement || p->type != KZ_CHAR_PTR || p->count != 1) return false;
  const char* t = p->ranges[0].low.ptr_char;
  if (!t || !*t) return false;
  *out = t;
  return true;
}

}  // namespace

MatchPatterns::MatchPatterns() {
  for (int i = 0; i < kPatterns; ++i) {
    unsigned mask = 0;
    if (cu_comp_expr_1(Patterns[i].text, 8, validate2, &mask, &patterns_[i]) != 0) {
      cu_error_t* err = nullptr;
      cu_get_error_1(&err);
      norq_base::CErrorException ex("MatchPatterns", __LINE__, __FILE__, err);
      cu_rel_error_1(err);
      for (int k = 0; k < i; ++k) cu_free_expr_1(patterns_[k], 0);
      throw ex;
    }
    masks_[i] = mask;
  }
}

MatchPatterns::~MatchPatterns() {
  for (auto h : patterns_)
    if (h) cu_free_expr_1(h, 0);
}

MatchPatterns::Result MatchPatterns::analyse(const char* selection, std::string* programName, std::string* filter,
                                             std::string* failed) const {
  if (!selection || !*selection) return Result::kOther;
  unsigned mask = 0;
  cu_expr_handle_t sel = 0;
  if (cu_comp_expr_1(selection, 8, validate2, &mask, &sel) != 0) return Result::kOther;
  struct Free {
    cu_expr_handle_t h;
    ~Free() { cu_free_expr_1(h, 0); }
  } freeSel{sel};
  int which = -1;
  for (int i = 0; i < kPatterns; ++i)
    if (masks_[i] == mask) which = i;
  if (which < 0) return Result::kOther;
  int same = 0;
  if (cu_same_expr_1(sel, patterns_[which], 0, &same) != 0) {
    *failed = "cu_same_expr";
    return Result::kFailed;
  }
  if (!same) return Result::kOther;
  filter->clear();
  if (mask & (1u << kFilter)) {
    cu_expr_probe_t* p = nullptr;
    if (cu_probe_expr_1(sel, 8, kFilter, &p) != 0) {
      *failed = "cu_probe_expr";
      return Result::kFailed;
    }
    bool ok = single_text(p, filter);
    cu_free_probe_1(p);
    if (!ok) return Result::kOther;
  }
  cu_expr_probe_t* p = nullptr;
  if (cu_probe_expr_1(sel, 8, kProgramName, &p) != 0) {
    *failed = "cu_probe_expr";
    return Result::kFailed;
  }
  bool ok = single_text(p, programName);
  cu_free_probe_1(p);
  return ok ? Result::kProgram : Result::kOther;
}

}  // namespace sysgauge::program
