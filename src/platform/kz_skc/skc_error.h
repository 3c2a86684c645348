// The library's failures: each helper records the calling thread's error
// object (catalog "kzseclib.cat", set 1) and returns its code. Any thread.
#pragma once

#include <cstdint>

namespace skc {

int err_argument(const char *func, int position);                        // 4, 2650-439
int err_memory(const char *func, long bytes);                            // 6, 2650-440
int err_file(int code, const char *path, const char *what, int errnum);  // 36 or 37, 2650-441
int err_damaged(const char *path, const char *why);                      // 21, 2650-442
int err_state(const char *func, const char *state);                      // 24, 2650-443
int err_internal(const char *func, const char *what, int rc);            // 23, 2650-444

// The built-in text of message 539 to 544; a bad-id text otherwise.
const char *message_text(int msgnum);

}  // namespace skc
