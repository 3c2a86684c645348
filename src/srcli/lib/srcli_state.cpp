#include "srcli/lib/srcli_state.h"

#include <string>

namespace {

struct State {
  std::string progname;
  std::string tablename;
  std::string operand;
  std::string home = kSrcliDefaultHome;
  std::string in_sep = "::", out_sep = "::", delimiter = "::";
  int phase = 1;
  int exitcode = 0;
  bool trace = false;
  bool quote = false;
};

State& st() {
  static State s;
  return s;
}

}  // namespace

void srcli_set_progname(const char* name) { st().progname = name ? name : ""; }
const char* srcli_get_progname() { return st().progname.c_str(); }
void srcli_set_phase(int phase) { st().phase = phase; }
int srcli_get_phase() { return st().phase; }
void srcli_set_fs_home(const char* home) { st().home = home && *home ? home : kSrcliDefaultHome; }
const char* srcli_get_fs_home() { return st().home.c_str(); }
void srcli_set_operand(const char* text) { st().operand = text ? text : ""; }
const char* srcli_get_operand() { return st().operand.c_str(); }
void srcli_set_tablename(const char* name) { st().tablename = name ? name : ""; }
const char* srcli_get_tablename() { return st().tablename.c_str(); }
void srcli_set_exitcode(int code) { st().exitcode = code; }
int srcli_get_exitcode() { return st().exitcode; }

int srcli_get_mntpoint(const char** mount_point) {
  if (!mount_point) return -1;
  *mount_point = kSrcliMountPoint;
  return 0;
}

void srcli_set_in_separator(const char* s) { st().in_sep = s ? s : ""; }
const char* srcli_in_separator() { return st().in_sep.c_str(); }
void srcli_set_out_separator(const char* s) { st().out_sep = s ? s : ""; }
const char* srcli_out_separator() { return st().out_sep.c_str(); }
void srcli_set_output_delimiter(const char* s) { st().delimiter = s ? s : ""; }
const char* srcli_output_delimiter() { return st().delimiter.c_str(); }
void srcli_set_trace(bool on) { st().trace = on; }
bool srcli_tracing() { return st().trace; }
void srcli_set_quote_strings(bool on) { st().quote = on; }
bool srcli_quote_strings() { return st().quote; }

void srcli_reset_state() { st() = State{}; }
