#include "srcli/lib/srcli_messages.h"

#include <nl_types.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>

#include "platform/kz_cu/catalog_format.h"
#include "platform/kz_cu/error_text.h"
#include "platform/kz_sr/sr.h"
#include "srcli/lib/srcli_output.h"
#include "srcli/lib/srcli_state.h"
#include "srcli/lib/srcli_texts.h"

namespace {

const nl_catd kNoCatalog = reinterpret_cast<nl_catd>(-1);
constexpr const char* kMissing = "Missing message in catalog.\n";

nl_catd catalog() {
  static bool tried = false;
  static nl_catd catd = kNoCatalog;
  if (!tried) {
    tried = true;
    do {
      errno = 0;
      catd = catopen(srcli::kCatalogName, NL_CAT_LOCALE);
    } while (catd == kNoCatalog && errno == EINTR);
  }
  return catd;
}

const char* builtin(int set, int number) {
  const char* t = srcli::builtin_text(set, number);
  return t ? t : kMissing;
}

std::string vformat(int set, int number, va_list ap) {
  return kz::cu::format_catalog_text(srcli_fetch_message(set, number), builtin(set, number), ap);
}

const char* prog() { return srcli_get_progname(); }

void write_err(const std::string& s) {
  std::fputs(s.c_str(), stderr);
  std::fflush(stderr);
}

// A set-1 message in the form of the phase: plain text, or a record with an empty
// function name and number 0 (or the given ones).
int aware(int exit_code, const char* function, int number, int message, ...) {
  va_list ap;
  va_start(ap, message);
  std::string text = vformat(srcli::kLibSet, message, ap);
  va_end(ap);
  if (srcli_get_phase() == 1) {
    srcli_set_exitcode(exit_code);
    write_err(text);
  } else {
    srcli_phase2_errmsg(exit_code, function, number, text.c_str());
  }
  return -1;
}

int plain(int exit_code, int message, ...) {
  va_list ap;
  va_start(ap, message);
  std::string text = vformat(srcli::kLibSet, message, ap);
  va_end(ap);
  srcli_set_exitcode(exit_code);
  write_err(text);
  return -1;
}

}  // namespace

const char* srcli_fetch_message(int set, int number) {
  const char* dflt = srcli::builtin_text(set, number);
  nl_catd catd = catalog();
  const char* text = dflt;
  if (catd != kNoCatalog) {
    do {
      errno = 0;
      text = catgets(catd, set, number, dflt);
    } while (text == dflt && errno == EINTR);
  }
  return text ? text : kMissing;
}

std::string srcli_format_message(int set, int number, ...) {
  va_list ap;
  va_start(ap, number);
  std::string s = vformat(set, number, ap);
  va_end(ap);
  return s;
}

void srcli_output_message(int set, int number, ...) {
  va_list ap;
  va_start(ap, number);
  std::string s = vformat(set, number, ap);
  va_end(ap);
  std::fputs(s.c_str(), stdout);
  std::fflush(stdout);
}

void srcli_output_err_message(int set, int number, ...) {
  va_list ap;
  va_start(ap, number);
  std::string s = vformat(set, number, ap);
  va_end(ap);
  write_err(s);
}

void srcli_phase2_errmsg(int exit_code, const char* function, int number, const char* text) {
  srcli_set_exitcode(exit_code);
  // The function name and the text are quoted by the current output context;
  // no record is written while a value is being printed, so that is the top
  // level.
  const char* d = srcli_output_delimiter();
  std::fprintf(stderr, "ERROR%s%s%s%d%s", d, srcli_get_operand(), d, exit_code, d);
  srcli_output_string(stderr, function ? function : "");
  std::fprintf(stderr, "%s%d%s", d, number, d);
  srcli_output_string(stderr, text ? text : "");
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

void srcli_phase2_errnum(int exit_code, const char* function, int number, int set, int message, ...) {
  va_list ap;
  va_start(ap, message);
  std::string s = vformat(set, message, ap);
  va_end(ap);
  srcli_phase2_errmsg(exit_code, function, number, s.c_str());
}

std::string srcli_library_error_text() { return kz::cu::thread_error_text(); }

int sr_check_rc(const char* function, int rc) {
  if (rc == SR_NO_SUCH_TABLE) {
    srcli_phase2_errnum(SRCLI_EXIT_INVALID, function, rc, srcli::kLibSet, srcli::kMsgTableNotFound, prog(),
                        srcli_get_tablename());
  } else {
    srcli_phase2_errmsg(SRCLI_EXIT_REGISTRY, function, rc, srcli_library_error_text().c_str());
  }
  return -1;
}

int srcli_flag_error() {
  srcli_set_exitcode(SRCLI_EXIT_FLAG);
  return -1;
}

int srcli_invalid_flag(const char* flag) { return plain(SRCLI_EXIT_FLAG, srcli::kMsgBadFlagUse, prog(), flag); }

int srcli_operand_error(const char* operand) {
  return plain(SRCLI_EXIT_OPERAND, srcli::kMsgBadOperand, prog(), operand ? operand : "");
}

int srcli_too_many_ops() { return plain(SRCLI_EXIT_OPERAND, srcli::kMsgTooManyOperands, prog()); }

int srcli_nomem_error() {
  int e = errno;
  return aware(SRCLI_EXIT_NOMEM, "malloc", e, srcli::kMsgNoMemory, prog());
}

int srcli_bad_rsrc_handle_syntax(const char* text) {
  return aware(SRCLI_EXIT_INVALID, "", 0, srcli::kMsgBadHandle, prog(), text ? text : "");
}

int srcli_no_column_data() { return aware(SRCLI_EXIT_INVALID, "", 0, srcli::kMsgNoColumnData, prog()); }

int srcli_invalid_sd_defn() { return aware(SRCLI_EXIT_INVALID, "", 0, srcli::kMsgInvalidSdDefn, prog()); }

int srcli_column_not_found(const char* name) {
  srcli_phase2_errnum(SRCLI_EXIT_INVALID, "", 0, srcli::kLibSet, srcli::kMsgColumnNotFound, prog(), name ? name : "");
  return -1;
}

int srcli_invalid_column_data() { return plain(SRCLI_EXIT_INVALID, srcli::kMsgInvalidColumn, prog()); }

int srcli_disp_env_var() {
  std::string arg = std::string("\nKZ_SR_FS_HOME: ") + srcli_get_fs_home();
  srcli_output_message(srcli::kLibSet, srcli::kMsgEnvironment, arg.c_str());
  return 0;
}

void srcli_usage(int set, int number) { srcli_output_message(set, number, prog()); }
