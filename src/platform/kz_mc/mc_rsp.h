// What every response element of libkz_mc begins with: the daemon's error for
// that element (mc_errnum 0 when the element is valid), its message in the
// client's language, first-failure id and arguments.
#pragma once

#include <cstdint>

typedef struct {
  std::uint32_t mc_arg_kind;  // 0 int32, 2 int64, 5 text; others carried as 64 bits
  std::uint64_t mc_arg_value;
  char* mc_arg_text;          // kind 5
} mc_error_arg_t;

typedef struct {
  std::uint32_t mc_errnum;
  char* mc_error_msg;         // none without an error
  char* mc_ffdc_id;
  mc_error_arg_t* mc_error_args;
  std::uint32_t mc_arg_count;
} mc_errnum_t;

// A variety range of an attribute or action.
typedef struct {
  std::uint32_t mc_low, mc_high;
} mc_variety_t;
