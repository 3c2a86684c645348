/*
 * Turns a command's failures into text on stderr and one exit code, and opens and closes its
 * daemon session. Message texts pass through a lazily opened catalog, with a built-in default for
 * each. A process-wide phase picks the form of the error: plain text in phase 1, a delimited
 * record otherwise. Most reporters also raise the shared exit code, which keeps the highest value
 * it was given. mccli_command_start should run first, since it sets the phase, program name,
 * locale and out-of-memory handler the rest depends on.
 */
#include "mccli/lib/mccli_frame.h"

#include <nl_types.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "mccli/lib/mccli_defs.h"
#include "mccli/lib/mccli_output.h"
#include "mccli/lib/mccli_texts.h"
#include "platform/kz_cu/catalog_format.h"
#include "platform/kz_cu/cu_error.h"

namespace {

int g_phase = 1;
std::string g_progname;
// Second field of each error record; it stays empty until mccli_set_operand is called.
std::string g_operand;
int g_exitcode = 0;
// Bit flags; doTAVRspError tests bit 1, which silences the undefined-resource error.
int g_suppress = 0;

const nl_catd kNoCatalog = reinterpret_cast<nl_catd>(-1);
nl_catd g_catd = kNoCatalog;
// Set before the first open attempt, so a failed open is not repeated for later messages.
bool g_cat_tried = false;

std::string vformat(int set, int number, const char* dflt, va_list ap) {
  return kz::cu::format_catalog_text(mccli_fetch_message(set, number, dflt), dflt, ap);
}

std::string format(int set, int number, const char* dflt, ...) {
  va_list ap;
  va_start(ap, dflt);
  std::string s = vformat(set, number, dflt, ap);
  va_end(ap);
  return s;
}

// Fields run in a fixed order: ERROR, operand, exit code, name, code, text. With delimiter "::",
// operand "x", exit code 2, name "malloc" and code 12, the record starts ERROR::x::2::malloc::12::
// and ends with the text. Null name or text gives an empty field, so the field count holds.
void write_record(int exit_code, const char* name, int code, const char* text) {
  const char* d = mccli_get_output_delimiter();
  std::fprintf(stderr, "ERROR%s%s%s%d%s", d, g_operand.c_str(), d, exit_code, d);
  mccli_output_string(stderr, name ? name : "");
  std::fprintf(stderr, "%s%d%s", d, code, d);
  mccli_output_string(stderr, text ? text : "");
  std::fputc('\n', stderr);
  std::fflush(stderr);
}

// A set-1 message in the form of the phase: plain text, or a record with
// the given name and code.
int aware(int exit_code, const char* name, int code, int number, va_list ap) {
  // Formatted ahead of the phase test because both forms carry the same text; name and code are
  // dropped in phase 1.
  std::string text = vformat(mccli::kLibSet, number, mccli::lib_text(number), ap);
  if (g_phase == 1) {
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
    mccli_set_exitcode(exit_code);
  } else {
    mccli_phase2_errmsg(exit_code, name, code, text.c_str());
  }
  return -1;
}

// Wraps aware for fixed argument lists and gives -1, so a caller can report and fail in one return
// statement.
int aware_n(int exit_code, const char* name, int code, int number, ...) {
  va_list ap;
  va_start(ap, number);
  aware(exit_code, name, code, number, ap);
  va_end(ap);
  return -1;
}

// The text of the calling thread's error object, as the failed call left it.
std::string thread_error_text() {
  cu_error_t* err = nullptr;
  std::string s;
  if (cu_get_error_1(&err) == 0 && err) {
    char* text = nullptr;
    // Copied into the string here because the library's text is released just below.
    if (cu_get_errmsg_1(err, &text) == 0 && text) s = text;
    cu_rel_errmsg_1(text);
    cu_rel_error_1(err);
  }
  return s;
}

const char* prog() { return g_progname.c_str(); }

}  // namespace

void mccli_set_phase(int phase) { g_phase = phase; }
int mccli_get_phase() { return g_phase; }
void mccli_set_progname(const char* name) { g_progname = name ? name : ""; }
const char* mccli_get_progname() { return g_progname.c_str(); }
void mccli_set_operand(const char* text) { g_operand = text ? text : ""; }

// Raises the stored code but never lowers it, and returns the argument, not the stored value:
// after 3, a call with 1 returns 1 and leaves 3.
int mccli_set_exitcode(int code) {
  if (code > g_exitcode) g_exitcode = code;
  return code;
}
int mccli_get_exitcode() { return g_exitcode; }
void mccli_suppress_error_messages(int flags) { g_suppress = flags; }
int mccli_get_suppression() { return g_suppress; }

// The catalog is opened for the locale in force at the first message, so setlocale has to come
// before it. The default text is returned when the catalog or the message cannot be had.
const char* mccli_fetch_message(int set, int number, const char* default_text) {
  if (!g_cat_tried) {
    g_cat_tried = true;
    do {
      // Cleared before each try, so a stale EINTR from an earlier call cannot keep the loop going.
      errno = 0;
      g_catd = catopen(mccli::kCatalogName, NL_CAT_LOCALE);
    } while (g_catd == kNoCatalog && errno == EINTR);
  }
  const char* text = default_text;
  if (g_catd != kNoCatalog) {
    do {
      errno = 0;
      // catgets signals failure by returning the very pointer it was given as default, hence the
      // pointer comparison in the loop condition.
      text = catgets(g_catd, set, number, default_text);
    } while (text == default_text && errno == EINTR);
  }
  // Reached with null when no default was given and the catalog had nothing either.
  return text ? text : "Missing message in catalog.\n";
}

void mccli_output_message(int set, int number, const char* default_text, ...) {
  va_list ap;
  va_start(ap, default_text);
  std::string s = vformat(set, number, default_text, ap);
  va_end(ap);
  std::fputs(s.c_str(), stdout);
  std::fflush(stdout);
}

void mccli_output_err_message(int set, int number, const char* default_text, ...) {
  va_list ap;
  va_start(ap, default_text);
  mccli_output_err_message_v(set, number, default_text, ap);
  va_end(ap);
}

void mccli_output_err_message_v(int set, int number, const char* default_text, va_list args) {
  std::string s = vformat(set, number, default_text, args);
  std::fputs(s.c_str(), stderr);
  std::fflush(stderr);
}

// Takes the error number by value because the catalog lookup during formatting resets errno.
void mccli_output_sys_message(int set, int number, const char* default_text, int error_number, ...) {
  va_list ap;
  va_start(ap, error_number);
  std::string s = vformat(set, number, default_text, ap);
  va_end(ap);
  // The message keeps its own line end: the system's text follows on a line
  // of its own.
  s += std::strerror(error_number);
  s += '\n';
  std::fputs(s.c_str(), stderr);
  std::fflush(stderr);
}

void mccli_phase2_errmsg(int exit_code, const char* name, int code, const char* text) {
  write_record(exit_code, name, code, text);
  mccli_set_exitcode(exit_code);
}

// Returns the exit code, unlike the reporters that return -1.
int mccli_phase2_errnum(int exit_code, const char* name, int code, int set, int number, const char* default_text, ...) {
  va_list ap;
  va_start(ap, default_text);
  std::string s = vformat(set, number, default_text, ap);
  va_end(ap);
  mccli_phase2_errmsg(exit_code, name, code, s.c_str());
  return exit_code;
}

// Maps a failed call's return code to a message. Session and authorization failures have texts of
// their own; other codes use the text in the thread's error object.
int doTAVError(const char* function_name, int return_code) {
  switch (return_code) {
    case MC_ENOSESSION: {
      const char* contact = std::getenv("KZ_CONTACT");
      std::string node = contact ? contact : "\"local_node\"";
      // The two phases use different exit codes here, so the shared helper aware_n, which takes
      // one, does not fit.
      if (g_phase == 1) {
        mccli_plain_error(MCCLI_EXIT_ERROR, 22, prog(), node.c_str());
      } else {
        std::string text = format(mccli::kLibSet, 22, mccli::lib_text(22), prog(), node.c_str());
        mccli_phase2_errmsg(MCCLI_EXIT_INVALID, function_name, return_code, text.c_str());
      }
      return -1;
    }
    case MC_EAUTHFAIL:
      return aware_n(MCCLI_EXIT_INVALID, function_name, return_code, 25, prog());
    case MC_ENOTAUTH:
      return aware_n(MCCLI_EXIT_INVALID, function_name, return_code, 26, prog());
    default: {
      std::string text = thread_error_text();
      if (g_phase == 1) {
        std::fputs(text.c_str(), stderr);
        std::fflush(stderr);
        mccli_set_exitcode(MCCLI_EXIT_ERROR);
      } else {
        mccli_phase2_errmsg(MCCLI_EXIT_ERROR, function_name, return_code, text.c_str());
      }
      return -1;
    }
  }
}

// Counterpart of doTAVError for errors carried inside a response: the text comes from the caller,
// not from the thread's error object.
int doTAVRspError(unsigned error_id, const char* function_name, const char* error_text) {
  const char* text = error_text ? error_text : "";
  int code = static_cast<int>(error_id);
  // Suppression hides only the message; the exit code still tells that no resource was found.
  if (error_id == MCCLI_ERR_RSRC_UNDEFINED && (g_suppress & 1)) {
    mccli_set_exitcode(MCCLI_EXIT_NORESOURCES);
    return -1;
  }
  switch (error_id) {
    case MCCLI_ERR_CLASS_UNDEFINED:
      if (g_phase == 2 && *text) {
        mccli_phase2_errmsg(MCCLI_EXIT_INVALID, function_name, code, text);
        return -1;
      }
      // The class name is not known here, so the message gets an empty one;
      // mccli_class_not_defined supplies it.
      return aware_n(MCCLI_EXIT_INVALID, function_name, code, 10, prog(), "");
    case MCCLI_ERR_AUTHENTICATION:
      return aware_n(MCCLI_EXIT_INVALID, function_name, code, 25, prog());
    case MCCLI_ERR_AUTHORIZATION:
      return aware_n(MCCLI_EXIT_INVALID, function_name, code, 26, prog());
    default:
      if (g_phase == 1) {
        std::fputs(text, stderr);
        std::fflush(stderr);
        mccli_set_exitcode(MCCLI_EXIT_ERROR);
      } else {
        mccli_phase2_errmsg(MCCLI_EXIT_ERROR, function_name, code, text);
      }
      return -1;
  }
}

int mccli_aware_error(int exit_code, int number, ...) {
  va_list ap;
  va_start(ap, number);
  aware(exit_code, "", 0, number, ap);
  va_end(ap);
  return -1;
}

// Prints plain text whatever the phase, unlike mccli_aware_error.
int mccli_plain_error(int exit_code, int number, ...) {
  va_list ap;
  va_start(ap, number);
  std::string text = vformat(mccli::kLibSet, number, mccli::lib_text(number), ap);
  va_end(ap);
  std::fputs(text.c_str(), stderr);
  std::fflush(stderr);
  mccli_set_exitcode(exit_code);
  return -1;
}

int mccli_flag_error(const char* option_text) { return mccli_plain_error(MCCLI_EXIT_FLAG, 1, prog(), option_text); }
int mccli_operand_error(const char* operand) { return mccli_plain_error(MCCLI_EXIT_OPERAND, 2, prog(), operand); }
// errno is read as an argument, before the catalog lookup can reset it.
int mccli_nomem_error() { return aware_n(MCCLI_EXIT_NOMEM, "malloc", errno, 34, prog()); }
int mccli_noactionname_error() { return aware_n(MCCLI_EXIT_INVALID, "", 0, 16, prog()); }
int mccli_undactionname_error(const char* class_name) {
  return aware_n(MCCLI_EXIT_INVALID, "", 0, 45, prog(), class_name);
}
int mccli_bad_rsrc_handle_syntax(const char* handle_text) {
  return aware_n(MCCLI_EXIT_INVALID, "", 0, 4, prog(), handle_text);
}
int mccli_bad_rsrc_handle(const char* handle_text) {
  return aware_n(MCCLI_EXIT_INVALID, "", 0, 21, prog(), handle_text);
}
int mccli_inv_attr_name(const char* attr_name) { return aware_n(MCCLI_EXIT_INVALID, "", 0, 18, prog(), attr_name); }
int mccli_inv_arg_name(const char* arg_name, const char* class_name) {
  return mccli_plain_error(MCCLI_EXIT_INVALID, 44, prog(), arg_name, class_name);
}
// Returns the exit code instead of -1, so callers must not test for a negative result.
int mccli_class_not_defined(const char* class_name) {
  aware_n(MCCLI_EXIT_INVALID, "", 0, 10, prog(), class_name);
  return MCCLI_EXIT_INVALID;
}
void mccli_no_rsrc_found() { aware_n(MCCLI_EXIT_NORESOURCES, "", 0, 24, prog()); }
int mccli_attr_missing() { return mccli_plain_error(MCCLI_EXIT_INVALID, 48, prog()); }

unsigned mccli_session_options() {
  unsigned opts = MC_SESSION_OPTS_NONE;
  if (const char* scope = std::getenv("KZ_MANAGEMENT_SCOPE")) {
    char* end = nullptr;
    errno = 0;
    long v = std::strtol(scope, &end, 0);
    // The whole value must be a number, in decimal, octal or hex: "0x2" selects case 2, while
    // "2x", an empty value or an overflow leaves the default.
    if (end != scope && *end == '\0' && errno == 0) {
      switch (v) {
        case 1: opts = MC_SESSION_OPTS_LOCAL_SCOPE; break;
        case 2: opts = MC_SESSION_OPTS_SR_SCOPE; break;
        case 3: opts = MC_SESSION_OPTS_DM_SCOPE; break;
        case 4: opts = MC_SESSION_OPTS_DM_SR_LOCAL_SCOPE; break;
        default: break;
      }
    }
  }
  // Presence alone counts; the value is not looked at.
  if (std::getenv("KZ_IP_AUTHENT")) opts |= MC_SESSION_OPTS_IP_AUTHENTICATION;
  return opts;
}

int mccli_start_session(mc_sess_hndl_t* session) {
  kz_contact_t contact{KZ_CONTACT_ENV_VAR, 0, nullptr};
  int rc = mc_start_session_3(&contact, 1, mccli_session_options(), session);
  if (rc != 0) return doTAVError("mc_start_session", rc);
  return 0;
}

void mccli_end_session(mc_sess_hndl_t session) {
  // Cached definitions go first, whether or not ending the session then succeeds.
  mccli_release_definitions();
  int rc = mc_end_session_1(session);
  if (rc != 0) doTAVError("mc_end_session", rc);
}

int isRHEL3() {
  FILE* f = std::fopen("/etc/redhat-release", "r");
  if (!f) return 0;
  char line[128] = {};
  bool read = std::fgets(line, sizeof line, f) != nullptr;
  std::fclose(f);
  if (!read) return 0;
  // 24 is the length of the product name. The spaces around " release 3 " keep a release such as
  // 30 from matching.
  return std::strncmp(line, "Red Hat Enterprise Linux", 24) == 0 && std::strstr(line, " release 3 ") != nullptr;
}

// The dynamic loader reads LD_ASSUME_KERNEL at program start, so the command must replace itself
// to make it count.
void special_nptl(char** argv) {
  const char* assumed = std::getenv("LD_ASSUME_KERNEL");
  // Ends the cycle: the re-executed process finds the variable set and carries on.
  if (assumed && std::strcmp(assumed, "2.4.19") == 0) return;
  if (!isRHEL3() || !argv || !argv[0]) return;
  ::setenv("LD_ASSUME_KERNEL", "2.4.19", 1);
  const char* slash = std::strrchr(argv[0], '/');
  // Only the base name is kept: "/opt/a/cmd" runs "/usr/bin/cmd".
  std::string path = std::string("/usr/bin/") + (slash ? slash + 1 : argv[0]);
  ::execv(path.c_str(), argv);
  // Reached only if execv failed.
  std::exit(99);
}

namespace {

// Memory a container could not get ends the command as a failed malloc
// does: the record (exit code 2), then the highest exit code, in place of an
// abort. What ran before it stays printed.
[[noreturn]] void on_terminate() {
  bool nomem = false;
  if (std::exception_ptr e = std::current_exception()) {
    try {
      // Rethrowing is how the handler learns the exception's type; anything but bad_alloc, or no
      // exception, aborts.
      std::rethrow_exception(e);
    } catch (const std::bad_alloc&) {
      nomem = true;
    } catch (...) {
    }
  }
  if (!nomem) std::abort();
  try {
    // mccli_nomem_error puts errno in the record, so it is set to the matching value first.
    errno = ENOMEM;
    mccli_nomem_error();
  } catch (...) {
    // Building the message may itself run out of memory; this path uses a static text and a raw
    // write, which need no allocation.
    static const char kText[] = "2612-033 Required memory could not be allocated.\n";
    ssize_t n = ::write(STDERR_FILENO, kText, sizeof kText - 1);
    (void)n;
    mccli_set_exitcode(MCCLI_EXIT_NOMEM);
  }
  // _Exit does not flush stdio buffers, so pending output would be lost without this.
  std::fflush(stdout);
  std::_Exit(mccli_get_exitcode());
}

}  // namespace

void mccli_command_start(char** argv) {
  // Comes first, since a re-exec discards all state set up before it.
  special_nptl(argv);
  std::set_terminate(on_terminate);
  // Stops getopt from printing its own messages, leaving option errors to the command.
  opterr = 0;
  const char* q = std::getenv("KZ_CLI_QUOTE_STRING");
  mccli_set_quotestrings(q && std::strcmp(q, "1") == 0);
  mccli_set_progname(argv && argv[0] ? argv[0] : "");
  mccli_set_phase(1);
  std::setlocale(LC_ALL, "");
}
