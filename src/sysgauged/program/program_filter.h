// A program's filter: an expression over the properties of a process,
//   ruser  the login name of its real user id       (text)
//   user   the login name of its effective user id  (text)
//   args   its argument strings                     (array of texts)
//   exec   1 when it has executed a program since its fork, else 0
// (for example "user == 'root' && args |< {'-d'}"). Names may not be
// subscripted. The mask tells which of the four a filter names, so that only
// those are gathered for a process.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/kz_cu/expr/cu_expr.h"

namespace sysgauge::program {

enum FilterVariable { kRuser = 0, kUser = 1, kArgs = 2, kExec = 3 };

struct FilterValues {
  std::string ruser, user;
  const std::vector<std::string>* args = nullptr;  // null when they could not be read
  std::int32_t exec = 1;
};

class ProgramFilter {
 public:
  // An empty text is no filter. A text that does not compile throws
  // norq_base::CErrorException with the expression library's error.
  explicit ProgramFilter(const std::string& text);
  ~ProgramFilter();
  ProgramFilter(const ProgramFilter&) = delete;
  ProgramFilter& operator=(const ProgramFilter&) = delete;

  bool empty() const { return expr_ == 0; }
  unsigned mask() const { return mask_; }
  bool uses(FilterVariable v) const { return (mask_ >> v) & 1u; }
  // True when the evaluation succeeds and gives a non-zero result.
  bool matches(const FilterValues& v) const;

 private:
  cu_expr_handle_t expr_ = 0;
  unsigned mask_ = 0;
};

}  // namespace sysgauge::program
