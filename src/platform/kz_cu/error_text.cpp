/*
 * Copies the message into a string before releasing it and the error object, so callers have
 * nothing to free.
 */
#include "platform/kz_cu/error_text.h"

#include "platform/kz_cu/cu_error.h"

namespace kz::cu {

std::string thread_error_text() {
  cu_error_t* err = nullptr;
  std::string s;
  if (cu_get_error_1(&err) == 0 && err) {
    char* text = nullptr;
    if (cu_get_errmsg_1(err, &text) == 0 && text) s = text;
    cu_rel_errmsg_1(text);
    cu_rel_error_1(err);
  }
  return s;
}

}  // namespace kz::cu
