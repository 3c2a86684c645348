// Recording the calling thread's error object before a failure code is
// returned. Every helper records the message of the library's catalog and
// returns the code it was given, so a failure reads `return err_...(...)`.
#pragma once

#include <cstdint>

namespace hostauth {

// Result codes of the library.
enum Code : int {
  kOk = 0,
  kNotExist = 1,      // only from the file-and-size test
  kBadArg = 4,        // public functions
  kNoMemory = 6,
  kNoInterfaces = 10,
  kNoAccess = 12,
  kNotListed = 16,    // host not listed, or two lists disagree
  kFileBad = 21,      // missing, unusable, empty, corrupted, or file system full
  kInternal = 23,     // internal functions' bad argument, unexpected failures
  kCodeset = 26,
  kNoLock = 30,
  kOddHex = 31,
  kCompactFailed = 37,
};

// 2650-951: argument number pos (from 1) of func is unusable; value is shown in hex.
int err_param(int code, const char *func, int pos, std::uint64_t value);
// 2650-952: an allocation of size bytes failed; code 6.
int err_nomem(const char *func, long size);
// 2650-953: call failed with rc inside caller; code as given (usually 23).
int err_internal(int code, const char *call, long rc, const char *caller);
// 2650-955, 2650-956, 2650-957: code-set conversion failures.
int err_codeset(int code, const char *func, const char *codeset);
int err_i18n(int code, const char *func);
int err_translate(int code, const char *func);
// 2650-958: a security file cannot be used; errnum is the system error.
int err_file(int code, const char *file, int errnum);
// 2650-959: the list is damaged; mode is the expected mode at rest.
int err_thl_corrupt(int mode);
// 2650-960: the file system holding file is full.
int err_nospace(const char *routine, const char *file);
// 2650-978: a file lock was not obtained in time; code 30.
int err_nolock();
// 2650-986: the list (in directory dir) cannot be used; code 21.
int err_thl_dir(const char *dir);
// 2650-993: two lists disagree on host; code 16.
int err_disagree(const char *routine, const char *host);
// 2650-949: host is not in the trusted host list; code 16.
int err_not_listed(const char *host);
// 2650-940 and 2650-939: the interfaces cannot be listed; code 10.
int err_ifquery();
int err_ifquery_ioctl(int errnum);

// Maps the errno of stat(), open() or fstat() as every file test does: 21 for
// a missing file or path, 12 for denied access, 6 for no memory (naming call),
// else 23 naming call and caller. bad_fd_missing also maps EBADF to 21.
int err_from_errno(int errnum, const char *file, const char *call, const char *caller, bool bad_fd_missing = false);

}  // namespace hostauth
