/*
 * Builds the selection text of a registration, finds an expression's first variable by a trial
 * compile, and keeps a plain list of nodes with error codes.
 */
#include "reactiond/core/condition_support.h"

#include <cstring>

#include "platform/kz_cu/expr/cu_expr.h"

namespace reaction {

std::string quoted_literal(const std::string& t) {
  std::string s = "\"";
  for (char c : t) {
    if (c == '\\' || c == '"') s.push_back('\\');
    s.push_back(c);
  }
  return s + "\"";
}

// A "*" anywhere drops the restriction, even after other names; null names are skipped, so a list
// of nulls restricts nothing.
std::string build_reg_sel_str(const std::string& selection, const kz_array_t* nodes) {
  std::vector<std::string> names;
  for (std::uint32_t i = 0; nodes && i < nodes->count; ++i) {
    const char* n = nodes->elements[i].ptr_char;
    if (!n) continue;
    if (std::strcmp(n, "*") == 0) return selection;
    names.push_back(n);
  }
  if (names.empty()) return selection;
  std::string clause = "NodeNameList |< {";
  for (std::size_t i = 0; i < names.size(); ++i) clause += (i ? "," : "") + quoted_literal(names[i]);
  clause += "}";
  // The parentheses keep an || in the selection from bypassing the node clause.
  return selection.empty() ? clause : clause + "&&(" + selection + ")";
}

namespace {
// Compile callback: it answers 0 with an integer type so that the compile goes on, and keeps the
// first name that does not start with $, cut at the @.
int first_name(void* data, cu_expr_name_info_t* info) {
  auto* out = static_cast<std::string*>(data);
  if (out->empty() && info->name[0] != '$') {
    *out = info->name;
    std::size_t at = out->find('@');
    if (at != std::string::npos) out->resize(at);
  }
  info->id = 0;
  info->type = KZ_INT64;
  return 0;
}
}  // namespace

std::string first_variable(const char* expr) {
  std::string name;
  if (!expr) return name;
  cu_expr_handle_t h = 0;
  // Every name is accepted with some type; only the first one is kept.
  if (cu_comp_expr_1(expr, 0, first_name, &name, &h) == 0) cu_free_expr_1(h, 0);
  // A name the callback stored is kept even when the compile failed.
  if (name.empty()) {
    // Types may clash in the trial compile: take the first identifier instead.
    const char* p = expr;
    while (*p && !((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || *p == '_')) ++p;
    while ((*p >= 'a' && *p <= 'z') || (*p >= 'A' && *p <= 'Z') || (*p >= '0' && *p <= '9') || *p == '_')
      name.push_back(*p++);
  }
  return name;
}

bool NodeList::add(const char* name, std::int32_t code) {
  if (!name) return false;
  // Duplicates are kept and counted by errorCount(), and remove() takes out just the first match.
  entries_.emplace_back(name, code);
  return true;
}

bool NodeList::remove(const char* name) {
  for (auto it = entries_.begin(); name && it != entries_.end(); ++it)
    if (it->first == name) {
      entries_.erase(it);
      return true;
    }
  return false;
}

bool NodeList::contains(const char* name) const {
  for (const auto& e : entries_)
    if (name && e.first == name) return true;
  return false;
}

}  // namespace reaction
