// File operations every access to the trusted host list and the host key
// files goes through: tests with fixed errno mapping, open, whole-file locks
// with a bounded wait, positioned whole-buffer writes, permission changes, a
// free-space test before a file grows, reading a whole file, and a free that
// zeroes first. Every failure records the calling thread's error object and
// returns the library's code (see common/sec_error.h).
//
// Locks are open-file-description locks: they guard the files between
// processes and also between the threads of one process (each open() is its
// own holder), and a close of another descriptor of the same file never drops
// them. They conflict with classic record locks of other processes.
// `subroutine` arguments name the caller in messages only. All functions may
// be called from any thread.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "hostauth/common/sec_buffer.h"

// Zeroes freelen bytes at freeaddr and frees the block; null is ignored. For
// every block that held a key, a token, a host name or a list record.
kz_int32_t sec__safe_free(void *freeaddr, std::size_t freelen);

// 0 when the path exists (stat); 21, 12, 6 or 23 otherwise.
kz_int32_t sec__test_file(const char *filename);

// As sec__test_file, and the file must not be empty: 1 when it does not
// exist, 21 when empty; *filesize (when not null) receives the size.
kz_int32_t sec__test_file_and_size(const char *filename, std::uint64_t *filesize);

// *tstamp receives the file's modification time in seconds.
kz_int32_t sec__time_file(const char *filename, std::uint32_t *tstamp);

// Opens an existing file read-only (rw 0) or read-write; never creates. The
// caller owns *thl_fd and closes it with sec__close_file.
kz_int32_t sec__open_file(const char *thl_file, int rw, int *thl_fd);

// Closes *thl_fd when it is 0 or more and sets it to -1; null is ignored; 0.
kz_int32_t sec__close_file(int *thl_fd);

// Takes a whole-file read or write lock on fildes. Blocks while another holder
// keeps a conflicting lock, for one to two seconds at most, then gives 30. A
// failed request leaves the descriptor without a lock. Cancellation-safe.
kz_int32_t sec__readlock_file(int fildes, const char *subroutine);
kz_int32_t sec__writelock_file(int fildes, const char *subroutine);

// Releases the whole-file lock of fildes.
kz_int32_t sec__unlock_file(int fildes, const char *subroutine);

// lseek(); *newoffset (when not null) receives the resulting offset.
kz_int32_t sec__seek_in_file(int fildes, off_t offincr, int offwhence, const char *subroutine,
                             std::uint32_t *newoffset);

// Writes all outlen bytes at the current offset (filename names the file in the
// no-space message): 0, 21 when the file system is full, 23 otherwise.
kz_int32_t sec__write_to_file(const char *filename, int fildes, const void *outdata, unsigned int outlen,
                              const char *subroutine);

// chmod() of an existing file.
kz_int32_t sec__change_file_perms(const char *thl_file, int newperms);

// Whether the file system holding the file can take a change: options 1, the
// file grows by added_size bytes; 2, a second copy of the whole file is written
// too. fildes is used when 0 or more, else fname. 0 or 21 (no space).
kz_int32_t sec__test_filesys_space(const char *fname, int fildes, std::int64_t added_size, int options);

// Reads a whole file into a new block: fbuf->length = size, fbuf->value = the
// bytes (null for an empty file), freed by the caller with sec__safe_free.
// With fdes -1 the file fname is opened and read-locked here; otherwise fdes is
// read from offset 0 and the caller already holds its lock. On failure *fbuf is
// untouched.
kz_int32_t sec__read_file_to_memory(const char *fname, int fdes, sec_buffer_t fbuf);

namespace hostauth {

// Opens an existing shared file (read-only or read-write) and takes its lock
// (write lock when `write`), making sure the lock is on the file the path names
// now: another process may have replaced the file by rename while this one
// waited for the lock on the old file. The caller unlocks and closes *fd.
int open_and_lock(const char *path, bool write, int *fd, const char *subroutine);

// Serialises the writers of a shared file that may be replaced by rename: the
// lock file "<path>.lck" (created 0600 beside it, never replaced, never
// followed when it is a link) is write-locked, with the bounded wait of
// sec__writelock_file. Every writer of the trusted host list takes it before
// it changes the list's mode or opens it, so a writer never waits on a file
// that another one is about to rename away. 0 with *lockfd set, else the
// failing step's code (30: not had in time). Release with unlock_writers.
int lock_writers(const char *path, int *lockfd, const char *subroutine);
void unlock_writers(int *lockfd, const char *subroutine);

}  // namespace hostauth
