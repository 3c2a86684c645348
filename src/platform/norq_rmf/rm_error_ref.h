// An error object owned by a scope: released (cu_rel_error_1) when the scope
// ends or when another error is assigned. Not copyable.
#pragma once

#include "platform/kz_cu/cu_error.h"

namespace norq_rmf {

struct RMErrorRef {
  cu_error_t* e = nullptr;
  RMErrorRef() = default;
  explicit RMErrorRef(cu_error_t* x) : e(x) {}
  ~RMErrorRef() { cu_rel_error_1(e); }
  RMErrorRef(const RMErrorRef&) = delete;
  RMErrorRef& operator=(const RMErrorRef&) = delete;
  RMErrorRef& operator=(cu_error_t* x) {
    cu_rel_error_1(e);
    e = x;
    return *this;
  }
  explicit operator bool() const { return e != nullptr; }
};

}  // namespace norq_rmf
