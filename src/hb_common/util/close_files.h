// Closing inherited descriptors in a child before it runs another program.
#pragma once

// Closes every descriptor from closemin up to the system's limit of open files
// (32767 when the limit cannot be read and no error is given). Returns 0, or the errno
// of a failed limit query, in which case nothing is closed and the caller reports the
// failed sysconf(_SC_OPEN_MAX) call. Meant for a freshly forked child.
int close_files(int closemin);
