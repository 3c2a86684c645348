// Recording the calling thread's error object before a failure code is
// returned: each helper records one message of the library's catalog and
// returns its code, so a failure reads `return err_...(...)`. Any thread.
#pragma once

#include <cstdint>

namespace mss {

int err_bad_arg(const char *func, int pos);                    // 4
int err_no_memory(const char *func, long size);                // 6
int err_internal(const char *func, const char *call, int rc);  // 23
int err_file_damaged(const char *path, const char *why);       // 21
int err_file_newer(const char *path, int format);              // 21
int err_file_missing(const char *path, const char *why);       // 37
int err_no_keys(const char *path);                             // 37
int err_cannot_change(const char *path, const char *why);      // 37
int err_file_full(const char *path, int max_keys);             // 37
int err_not_permitted(const char *path, const char *why);      // 36
int err_version_missing(const char *path, int version);        // 9
int err_version_present(const char *path, int version, const char *why);  // 9
int err_other_type(const char *path, std::uint32_t file_type, std::uint32_t wanted_type);  // 27
int err_no_lock(const char *path);                             // 30
int err_bad_key(std::uint32_t type, int length, const char *func, const char *why);  // 4
int err_buffer_small(const char *path, int given, int needed);  // 6
int err_bad_marshal(int length, const char *why);              // 4
int err_bad_signature(int siglen, int datalen, std::uint32_t type, int version);  // 34
int err_host_key(int code, const char *which, const char *why);  // code as given

// The text of a system error number, for the `why` inserts.
const char *errno_text(int errnum);

}  // namespace mss
