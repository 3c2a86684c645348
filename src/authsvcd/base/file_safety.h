// Whether a security file may be trusted: the private host key must not be
// readable, and the trusted host list not writable, by anyone but the
// daemon's own user, and neither may be reached through a symbolic link.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

namespace cas {

// Permission bits the private key file must not have, and the list.
constexpr mode_t kPrivateKeyForbidden = 077;
constexpr mode_t kThlForbidden = 022;

// 0 when path is a regular file (checked with lstat, so a link is refused)
// owned by the daemon's effective user and without any of the forbidden
// bits; 21 with 2649-139 when it exists and is not; 0 when it does not exist
// (the caller's own reading then reports that).
int check_file_safety(const char *path, mode_t forbidden);

// The same, handing back what lstat found (*exists false, and *st untouched,
// when there is no such file), so a caller that also wants to know whether
// the file changed needs no second look.
int check_file_safety(const char *path, mode_t forbidden, struct stat *st, bool *exists);

}  // namespace cas
