// The calling thread's error object as the tie-breaker tests read it: id,
// message number, the text inserts and the formatted text.
#pragma once

#include <string>
#include <vector>

#include "platform/kz_cu/cu_error.h"

namespace tbtest {

struct RecordedError {
  int id = 0;
  int msg = 0;
  std::vector<std::string> texts;  // the text inserts, in order
  std::vector<long long> numbers;  // the number inserts, in order
  std::string message;             // the formatted text
};

inline RecordedError recorded_error() {
  RecordedError r;
  cu_error_t* e = nullptr;
  if (cu_get_error_1(&e) != 0 || !e) return r;
  r.id = e->cu_error_id;
  r.msg = e->cu_msg_num;
  for (unsigned i = 0; i < e->cu_arg_cnt; ++i) {
    const cu_error_arg_t& a = e->cu_args[i];
    if (a.cu_arg_type == CU_ERROR_ARG_CHAR_STR) r.texts.emplace_back(a.cu_arg_value.cu_arg_char_str ? a.cu_arg_value.cu_arg_char_str : "");
    else if (a.cu_arg_type == CU_ERROR_ARG_INT) r.numbers.push_back(a.cu_arg_value.cu_arg_int);
  }
  char* text = nullptr;
  if (cu_get_errmsg_1(e, &text) == 0 && text) r.message = text;
  cu_rel_errmsg_1(text);
  cu_rel_error_1(e);
  return r;
}

}  // namespace tbtest
