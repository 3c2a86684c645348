/*
 * Turns a failure of the library into a recorded error object and a result code. The err_ helpers
 * choose the code and the message number, and record looks up the built-in text and passes the
 * arguments on, so a caller can return a helper's result directly.
 */
#include "platform/kz_skc/skc_error.h"

#include <cstring>

#include "platform/kz_cu/cu_error.h"

namespace skc {

namespace {

constexpr const char *kCatalog = "kzseclib.cat";

struct Text {
  int num;
  const char *text;
};

// The numbered places fix the order and type of the arguments: message 540 needs a string and then
// a long, as err_memory passes them.
constexpr Text kTexts[] = {
    {539, "2650-439 libkz_skc Failure: Argument %2$d of %1$s is not usable.\n"},
    {540, "2650-440 libkz_skc Failure: %1$s could not allocate %2$ld bytes of memory.\n"},
    {541, "2650-441 libkz_skc Failure: The key cache file %1$s cannot be %2$s: %3$s.\n"},
    {542,
     "2650-442 libkz_skc Failure: The file %1$s is not a usable key cache file: %2$s.\n"
     "Generate the key cache file again with the keycachebuild command.\n"},
    {543, "2650-443 libkz_skc Failure: %1$s cannot be used on a key cache context that is %2$s.\n"},
    {544,
     "2650-444 libkz_skc Failure: An unexpected failure occurred.\n"
     "\tFunction: %1$s\n\tFailing step: %2$s\n\tError: %3$d\n"},
};

// Keeps a null pointer from reaching a %s place in the texts.
const char *safe(const char *s) { return s ? s : ""; }

template <typename... Args>
int record(int code, int msg, Args... args) {
  return cu_set_error_1(code, nullptr, kCatalog, 1, msg, message_text(msg), args...);
}

}  // namespace

const char *message_text(int msgnum) {
  for (const Text &t : kTexts)
    if (t.num == msgnum) return t.text;
  return "Bad message id for message set kzseclib_msg";
}

int err_argument(const char *func, int position) { return record(4, 539, safe(func), position); }
int err_memory(const char *func, long bytes) { return record(6, 540, safe(func), bytes); }
int err_file(int code, const char *path, const char *what, int errnum) {
  char buf[128];
  // The returned pointer is used rather than buf, because GNU strerror_r may answer with a static
  // text and leave buf alone.
  const char *why = strerror_r(errnum, buf, sizeof buf);
  return record(code, 541, safe(path), safe(what), safe(why));
}
int err_damaged(const char *path, const char *why) { return record(21, 542, safe(path), safe(why)); }
int err_state(const char *func, const char *state) { return record(24, 543, safe(func), safe(state)); }
int err_internal(const char *func, const char *what, int rc) { return record(23, 544, safe(func), safe(what), rc); }

}  // namespace skc
