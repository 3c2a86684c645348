// A small world of named values for the expression tests: each name has an id, a
// type, a current value and (through "@P") a previous one.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "platform/kz_cu/cu_error.h"
#include "platform/kz_cu/expr/cu_expr.h"

namespace kz::test {

struct NamedValue {
  kz_data_type_t type;
  kz_value_t now{};
  kz_value_t before{};
  std::vector<std::string> fields;  // structured data: field names by index
  std::vector<kz_data_type_t> field_types;
};

class World {
 public:
  World();
  ~World();

  // The callback accepts every name of the world; "@P" sets suffix bit 1; other
  // suffixes are reason 7; unknown names reason 9; "$x" variables come from `vars`.
  static int names(void* data, cu_expr_name_info_t* info);
  static int values(void* data, const cu_expr_ref_t* ref, kz_value_t* value);

  // Compiles `text`; the handle, or 0 with *rc the compile code.
  cu_expr_handle_t compile(const char* text, int* rc);
  // -1 when compiling fails, -2 when evaluating fails (*rc the code), else 0 or 1.
  int eval(const char* text, int* rc = nullptr);

  std::map<std::string, int> ids;
  std::vector<NamedValue> table;
  std::map<std::string, kz_value_t> var_values;
  std::map<std::string, kz_data_type_t> var_types;
  std::vector<std::string> seen;  // names in the order the callback saw them

 private:
  int add(const std::string& name, kz_data_type_t type);
  std::vector<void*> blocks_;
};

// The calling thread's error text.
std::string error_text();

}  // namespace kz::test
