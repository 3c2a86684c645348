// Failure helpers for the library's own code.
#pragma once

#include "crypto/nibo_base.h"

namespace ha::crypto {

// Sets the calling thread's error word and returns 0, for `return fail(..)`.
inline int fail(int code) {
  NiBO_errno = code;
  return 0;
}

// The same for functions returning a pointer.
template <typename T>
inline T *failNull(int code) {
  NiBO_errno = code;
  return nullptr;
}

}  // namespace ha::crypto
