// The check of one ACL file: locating and opening it, parsing it entry by
// entry into entry trees, the verbose listing and the cache file. Every
// message goes to standard error.
#pragma once

#include <sys/stat.h>

namespace aclcheck {

inline constexpr unsigned kSave = 0x01;      // -s
inline constexpr unsigned kContinue = 0x02;  // -c
inline constexpr unsigned kVerbose = 0x04;   // -v
inline constexpr unsigned kStream = 0x08;    // -S
inline constexpr unsigned kHelp = 0x10;      // -h

// Prints the thread's pending error with "%s\n" and releases it.
void print_pending();
// Prints the pending error as a warning and clears it.
void print_warning();

// Resolves the name (in user's home directory when user is not null), opens
// the file and checks it by fstat of the opened file: a regular file, and
// with a user owned by that user and writable by nobody else. 0 with the
// descriptor in *fd and its status in *st, or the code of the recorded
// message.
int get_aclfile(const char* name, const char* user, char* path, int* fd, struct stat* st);

// The whole check; prints its messages and returns the exit code.
int bulk_aclfile(const char* name, const char* user, unsigned flags);

// The streaming check: not performed.
int stream_aclfile(const char* name, const char* user, unsigned flags);

}  // namespace aclcheck
