#include "mccli/recshow/rec_texts.h"

#include <nl_types.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/kz_cu/cu_error.h"

namespace recshow {

namespace {

const char* const kDefaults[] = {
    nullptr,
    "Usage: recshow [-h] \n"
    "       recshow [-a | -n node_name[,node_name]...][-l][-S subsystem_name][-s selection_string][-x] [FieldName ...]\n",
    "Usage: recpurge [-h] \n"
    "       recpurge [-a | -n node_name[,node_name]...][-S subsystem_name] -s selection_string [-V]\n",
    "2639-100 %1$s: The following error was detected when issuing the TAV API function %2$s:\n       %3$s",
    "%1$s: %2$d records have been deleted from the audit log.\n",
    "2639-101 %1$s: Required memory could not be allocated.\n",
    "2639-102 %1$s: The date and time specification must be an even number of decimal characters.\n",
    "2639-103 %1$s: Unexpected error returned from %2$s: ",
    "2639-104 %1$s: The specified absolute or relative time is not valid.\n",
    "2639-105 %1$s: The following error was returned from the TAV subsystem: \n       %2$s",
    "2639-106 %1$s: %2$s is not a valid operand.  It must be one of the common field names.\n",
    "2639-107 %1$s: A record was retrieved from the audit log that has a format that is not valid and therefore "
    "cannot be displayed.\n",
    "Info",
    "Error",
    "Time",
    "Id",
    "Subsystem",
    "Sequence Number",
    "Description",
    "Category",
    "2639-108 %1$s: The specified subsystem \"%2$s\" does not exist.\n",
    "2639-109 %1$s: The -a and -n flags cannot be used together.\n",
    "Node Name",
    "2639-110 %1$s: Internal system call execv error (errno=%2$d) on RHEL 3.0. Please check system resources and try "
    "again.\n",
};
constexpr int kLast = 23;

const nl_catd kNoCatalog = reinterpret_cast<nl_catd>(-1);
nl_catd g_catd = kNoCatalog;
std::string g_program = "recshow";
FILE* g_errors = nullptr;
FILE* errors() { return g_errors ? g_errors : stderr; }

std::string vformat(int number, va_list ap) {
  const char* f = fetch_message(number);
  va_list copy;
  va_copy(copy, ap);
  int n = std::vsnprintf(nullptr, 0, f, copy);
  va_end(copy);
  if (n < 0) return f;
  std::vector<char> b(static_cast<std::size_t>(n) + 1);
  std::vsnprintf(b.data(), b.size(), f, ap);
  return std::string(b.data(), static_cast<std::size_t>(n));
}

}  // namespace

void open_catalog() {
  do {
    errno = 0;
    g_catd = catopen(kCatalogName, NL_CAT_LOCALE);
  } while (g_catd == kNoCatalog && errno == EINTR);
}

void close_catalog() {
  if (g_catd != kNoCatalog) catclose(g_catd);
  g_catd = kNoCatalog;
}

const char* fetch_message(int number) {
  const char* dflt = number >= 1 && number <= kLast ? kDefaults[number] : "Bad message id for message set AuditCmd_set";
  const char* text = dflt;
  if (g_catd != kNoCatalog && number >= 1 && number <= kLast) {
    do {
      errno = 0;
      text = catgets(g_catd, kMessageSet, number, dflt);
    } while (text == dflt && errno == EINTR);
  }
  return text ? text : "Missing message in catalog.\n";
}

void set_program_name(const std::string& name) { g_program = name; }
void set_error_stream(FILE* f) { g_errors = f; }
const std::string& program_name() { return g_program; }

std::string format_message_text(int number, ...) {
  va_list ap;
  va_start(ap, number);
  std::string s = vformat(number, ap);
  va_end(ap);
  return s;
}

void output_err_message(int number, ...) {
  va_list ap;
  va_start(ap, number);
  std::string s = vformat(number, ap);
  va_end(ap);
  std::fputs(s.c_str(), errors());
}

void output_message(int number, ...) {
  va_list ap;
  va_start(ap, number);
  std::string s = vformat(number, ap);
  va_end(ap);
  std::fputs(s.c_str(), stdout);
}

void output_sys_message(int number, int error, ...) {
  va_list ap;
  va_start(ap, error);
  std::string s = vformat(number, ap);
  va_end(ap);
  if (s.size() > 127) s.resize(127);
  s += std::strerror(error);
  s += "\n";
  std::fputs(s.c_str(), errors());
}

int doTAVError(const char* function) {
  cu_error_t* err = nullptr;
  char* text = nullptr;
  cu_get_error_1(&err);
  if (err) cu_get_errmsg_1(err, &text);
  output_err_message(kMsgTavApi, g_program.c_str(), function, text ? text : "");
  cu_rel_errmsg_1(text);
  cu_rel_error_1(err);
  return 1;
}

int doTAVRspError(const char* errorText) {
  output_err_message(kMsgTavRsp, g_program.c_str(), errorText ? errorText : "");
  return 1;
}

}  // namespace recshow
