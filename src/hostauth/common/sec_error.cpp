/*
 * Turns each kind of failure into one cu_set_error_1 call that carries the result code, the
 * catalog position, the default text and the arguments of that text. Callers return the helper's
 * result directly, so recording the error and leaving the function are one step. err_from_errno
 * sits on top and picks a helper from a system error number. Argument order and types must follow
 * the placeholders in messages.cpp.
 */
#include "hostauth/common/sec_error.h"

#include <cerrno>

#include "hostauth/common/messages.h"
#include "platform/kz_cu/cu_error.h"

namespace hostauth {

namespace {

const char *text(int msg) { return message_text(msg); }
// Passing null for a %s placeholder is undefined, so a missing name is printed as nothing.
const char *safe(const char *s) { return s != nullptr ? s : ""; }

}  // namespace

// The value is cut to 32 bits because the text prints it with %3$x, which takes an unsigned int. A
// descriptor of -1 shows as 0xffffffff.
int err_param(int code, const char *func, int pos, std::uint64_t value) {
  return cu_set_error_1(code, nullptr, kCatalog, kCatalogSet, kMsgBadParam, text(kMsgBadParam), safe(func), pos,
                        static_cast<unsigned int>(value));
}

// The size is narrowed to match %2$d.
int err_nomem(const char *func, long size) {
  return cu_set_error_1(kNoMemory, nullptr, kCatalog, kCatalogSet, kMsgNoMemory, text(kMsgNoMemory), safe(func),
                        static_cast<int>(size));
}

// call is the routine that failed and fills placeholder 1; caller is the routine that invoked it
// and fills placeholder 3.
int err_internal(int code, const char *call, long rc, const char *caller) {
  return cu_set_error_1(code, nullptr, kCatalog, kCatalogSet, kMsgInternal, text(kMsgInternal), safe(call),
                        static_cast<int>(rc), safe(caller));
}

int err_codeset(int code, const char *func, const char *codeset) {
  return cu_set_error_1(code, nullptr, kCatalog, kCatalogSet, kMsgI18nCodeset, text(kMsgI18nCodeset), safe(func),
                        safe(codeset));
}

int err_i18n(int code, const char *func) {
  return cu_set_error_1(code, nullptr, kCatalog, kCatalogSet, kMsgI18n, text(kMsgI18n), safe(func));
}

int err_translate(int code, const char *func) {
  return cu_set_error_1(code, nullptr, kCatalog, kCatalogSet, kMsgTranslate, text(kMsgTranslate), safe(func));
}

int err_file(int code, const char *file, int errnum) {
  return cu_set_error_1(code, nullptr, kCatalog, kCatalogSet, kMsgFileAccess, text(kMsgFileAccess), safe(file),
                        errnum);
}

// The text prints mode in octal, so 0600 appears as 600.
int err_thl_corrupt(int mode) {
  return cu_set_error_1(kFileBad, nullptr, kCatalog, kCatalogSet, kMsgThlCorrupt, text(kMsgThlCorrupt), mode);
}

int err_nospace(const char *routine, const char *file) {
  return cu_set_error_1(kFileBad, nullptr, kCatalog, kCatalogSet, kMsgNoSpace, text(kMsgNoSpace), safe(routine),
                        safe(file));
}

int err_nolock() {
  return cu_set_error_1(kNoLock, nullptr, kCatalog, kCatalogSet, kMsgNoLock, text(kMsgNoLock));
}

int err_thl_dir(const char *dir) {
  return cu_set_error_1(kFileBad, nullptr, kCatalog, kCatalogSet, kMsgThlDirAccess, text(kMsgThlDirAccess),
                        safe(dir));
}

// Gives the same code as err_not_listed; just the recorded message tells the two cases apart.
int err_disagree(const char *routine, const char *host) {
  return cu_set_error_1(kNotListed, nullptr, kCatalog, kCatalogSet, kMsgThlDisagree, text(kMsgThlDisagree),
                        safe(routine), safe(host));
}

int err_not_listed(const char *host) {
  return cu_set_error_1(kNotListed, nullptr, kCatalog, kCatalogSet, kMsgNoHostToken, text(kMsgNoHostToken),
                        safe(host));
}

int err_ifquery() {
  return cu_set_error_1(kNoInterfaces, nullptr, kCatalog, kCatalogSet, kMsgIfQuery, text(kMsgIfQuery));
}

int err_ifquery_ioctl(int errnum) {
  return cu_set_error_1(kNoInterfaces, nullptr, kCatalog, kCatalogSet, kMsgIfQueryIoctl, text(kMsgIfQueryIoctl),
                        errnum);
}

int err_from_errno(int errnum, const char *file, const char *call, const char *caller, bool bad_fd_missing) {
  switch (errnum) {
    case ENOENT:
    case ENOTDIR:
    case ELOOP:
      return err_file(kFileBad, file, errnum);
    case EACCES:
      return err_file(kNoAccess, file, errnum);
    case ENOMEM:
      // No size is known for an allocation that failed inside the system, so 0 is reported.
      return err_nomem(call, 0);
    case EBADF:
      if (bad_fd_missing)
        return err_file(kFileBad, file, errnum);
      // Without the flag, a bad descriptor counts as an unexpected failure and ends as kInternal
      // below.
      break;
    default:
      break;
  }
  return err_internal(kInternal, call, errnum, caller);
}

}  // namespace hostauth
