/*
 * Quotes single values and joins pieces into a selection; sel_build quotes nothing itself, so
 * names must go through sel_quoted first.
 */
#include "nodefleetd/common/selection_text.h"

#include "platform/kz_cu/expr/cu_expr.h"

namespace nodefleet {

std::string sel_quoted(const char* value) { return cu_expr_quote_text(value ? value : ""); }

bool sel_build(std::string* out, std::initializer_list<std::string_view> pieces) {
  // No piece may view *out, which is emptied before the pieces are read.
  out->clear();
  std::size_t n = 0;
  for (std::string_view p : pieces) n += p.size();
  out->reserve(n);
  for (std::string_view p : pieces) out->append(p);
  return true;
}

}  // namespace nodefleet
