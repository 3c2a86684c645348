// The manager's own working files (the reachability poll's host list, the
// partition lists the console's status command leaves): one directory that
// only this process's user may enter, "<KZ_TAV_VAR_DIR or /var/kz>/IW/nodefleet"
// (KZ_NODEFLEET_DIR overrides it), opened without following links, so that no
// other local user can plant, swap or read them. Any thread.
#pragma once

#include <cstdio>
#include <string>

namespace nodefleet {

// The directory, made (0700) when missing; empty when it cannot be made, or
// exists as anything but a directory of this user that no one else may write.
std::string private_dir();

// `name` in the directory (it is made first): a descriptor for writing
// (created 0600, truncated), or -1. Links are not followed.
int open_private_write(const std::string& dir, const char* name);
// A stream for reading a regular file of the directory, or null (missing, a
// link, a FIFO, a device).
FILE* open_private_read(const std::string& dir, const char* name);

}  // namespace nodefleet
