// Opening a file that must be a regular one (a configuration, key, list, map
// or ACL file, a credential or secret) without waiting on anything else: a
// FIFO, a terminal or a device opened for reading can hold open() or read()
// for ever, or hand over what a writer chooses. Added by this stand-in for the
// security libraries and commands; any thread.
#pragma once

#include <sys/stat.h>

// Opens `path` with `flags` (O_RDONLY or O_RDWR, with O_CLOEXEC, O_NOFOLLOW
// and the like as the caller wants) together with O_NONBLOCK and O_NOCTTY, and
// refuses what fstat does not call a regular file. The descriptor returned
// blocks again; *st (when given) holds what fstat found. -1 with errno: the
// open's or fstat's, or EINVAL for a file that is not a regular one.
int cu_open_regular_1(const char* path, int flags, struct stat* st = nullptr);

#include <cstdio>

// The same file read as a stream ("r", close-on-exec), or null with errno.
FILE* cu_fopen_regular_1(const char* path);
