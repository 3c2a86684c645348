// The manager's own working files (the reachability poll's host list): one
// directory that only this process's user may enter, "<KZ_TAV_VAR_DIR or
// /var/kz>/IW/nodefleet" (KZ_NODEFLEET_DIR overrides it), opened without
// following links, so that no other local user can plant, swap or read them.
// Any thread.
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
// A stream for reading a regular file of the directory that this process's
// user owns, or null (missing, a link, a FIFO, a device, another's file).
FILE* open_private_read(const std::string& dir, const char* name);

// Where the console's outside commands leave the files they hand over (the
// partition lists, the key setter's result): /tmp, as those commands write
// them, or the test-only "KZ_NODEFLEET_TMPDIR" (checked at the manager's
// start). The directory is one others may write: its files are read only
// through open_private_read (no link followed, root's own regular files).
std::string exchange_dir();

}  // namespace nodefleet
