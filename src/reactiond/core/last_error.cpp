/*
 * Copies the message into a string before releasing it and the error object, so the result
 * outlives both.
 */
#include "reactiond/core/last_error.h"

#include "platform/kz_cu/cu_error.h"

namespace reaction {

std::string last_error_text() {
  cu_error_t* e = nullptr;
  cu_get_error_1(&e);
  char* t = nullptr;
  std::string s;
  if (e && cu_get_errmsg_1(e, &t) == 0 && t) s = t;
  cu_rel_errmsg_1(t);
  cu_rel_error_1(e);
  return s;
}

}  // namespace reaction
