// ACL files: name resolution (absolute, relative to the current directory, or
// in a user's home directory), the lock and whole-file read, the public
// loader with its ".cacl" cache, and the cache writer.
//
// The cache file "<ACL file>.cacl" holds exactly the bytes of one compiled
// buffer in the writer's byte order, with the ACL file's owner, group and
// permission bits. It is current when it is non-empty, modified in a later
// second than the ACL file, and has the ACL file's owner, group and mode; a
// loaded cache is always validated, and one that fails falls back to the
// text. Files are opened first and judged by fstat of the opened file (never
// by a stat of the name before the open); the cache and the temporary file are
// opened without following symbolic links, and the temporary file is created
// exclusively. No file is locked: new content arrives by rename, so a reader
// sees the old or the new cache.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>

#include "hostauth/common/sec_buffer.h"
#include "platform/kz_acl/acl_types.h"

inline constexpr std::size_t SEC_ACL_PATH_MAX = 4096;   // path buffers hold SEC_ACL_PATH_MAX + 1 bytes
// A file that lies in a user's home (the loader and aclcheck given a user)
// is read only up to this size: it is that user's to fill, and root's daemon
// that loads it would otherwise hold whatever the user wrote in memory.
// Root's own files are read whatever their size.
inline constexpr std::size_t SEC_ACL_FILE_MAX = 64u << 20;
// 0, or 37 with message 180 for a user's file over SEC_ACL_FILE_MAX.
int acl__check_user_file_size(const char* path, const char* user, const struct stat& st);

// Loader flags (in and out).
inline constexpr unsigned SEC_ACL_F_TEXT = 0x1;     // in: do not use the cache; out: compiled from the text
inline constexpr unsigned SEC_ACL_F_CACHE = 0x2;    // in: write the cache; out: a cache file was written
inline constexpr unsigned SEC_ACL_F_CONVERT = 0x4;  // in: convert a cache of the other byte order

// Loads the ACL of aclfile (with a user: a plain name in the user's home
// directory, owned by the user and writable by nobody else) into *acl, new
// memory released with sec_release_acl. perms null: the default set.
int sec_read_acl_file(const char* aclfile, const char* user, sec_perm_set_s* perms, unsigned flags,
                      sec_buffer_s* acl, unsigned* flags_out);
// Copies length bytes into new memory (not examined).
int sec_read_acl_from_data(int length, const void* data, sec_buffer_s* acl);

// Resolves a name into path (SEC_ACL_PATH_MAX + 1 bytes); with a user also
// its uid. 4 (a '/' in the name with a user, or too long), 6, 15, 105.
int sec__get_aclfname(const char* name, const char* user, char* path, uid_t* uid);
// The user's uid and home directory (home: SEC_ACL_PATH_MAX + 1 bytes). 15
// for an unknown user, 6 memory, 4 (no message) for a home that does not fit.
int sec__get_user_info(const char* user, uid_t* uid, char* home);

// The lock step of a read (mode 1) or of the cache writer (mode 2): takes no
// lock and returns 0 (see acl_file_io.cpp).
int acl__lock_acl_file(const char* path, int fd, int mode);
// Reads the open file whole into a new buffer of its size plus one zero byte
// (*text null for an empty file). 0, 6, or 37.
int acl__read_acl_file(const char* path, int fd, char** text, int* size);

// Writes acl as the cache of aclfile: 0 written; 1 nothing written (an empty
// ACL, or a current cache and force 0); 37 failure (the ACL file and a current
// cache are never harmed).
int sec__cache_aclbuffer(const char* aclfile, sec_buffer_s* acl, int force);
// The same with the ACL file's status as the caller took it from its open
// descriptor.
int sec__cache_aclbuffer_st(const char* aclfile, const struct stat* acl_st, sec_buffer_s* acl, int force);
