// Selection strings over a table's columns, through the expression engine.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/kz_cu/expr/cu_expr.h"
#include "platform/kz_sr/sr.h"
#include "platform/kz_sr/table_image.h"

namespace kz::sr {

class Selection {
 public:
  ~Selection();
  // Compiles `text` (null or "" selects everything) against `image`'s columns and the
  // bindings. Returns 0, SR_COLUMN_NOT_FOUND, SR_BAD_VARIABLE_TYPE or SR_BAD_SELECTION
  // (thread error set).
  int compile(const char* text, const TableImage& image, const sr_binding_t* bindings, std::uint32_t count);
  // True when the row matches; false with *rc set when the evaluation failed.
  bool matches(const TableImage& image, const std::vector<Cell>& row, int* rc) const;

 private:
  cu_expr_handle_t expr_ = 0;
};

}  // namespace kz::sr
