// Turning the process into the authentication daemon: root only, its socket
// and working directories in place (paths in platform/kz_cas/cas_paths.h),
// and, unless started with -b, a daemon of the subsystem controller with the
// single-instance protection of the daemon library.
#pragma once

#include <sys/types.h>

// 0, or 107 not root, 106 the daemon library failed, 105 a directory failed,
// with the thread's error object set.
int cas__daemon_init();

// The test-only directory settings (KZ_CAS_SOCKETDIR, KZ_CAS_RUNDIR,
// KZ_CAS_LOGDIR): false, with a line on the standard error, when one is set
// to something other than an absolute path, which would move the daemon's
// sockets under whatever directory it happens to run in.
bool cas__test_settings_valid();

// The socket directories: 0 or 105.
int cas__check_socket_directories();
// The working directory (made if missing, mode 0750) and chdir: 0 or 105.
int cas__check_current_directory();
// mkdir with exactly mode (the umask does not narrow it): 0 or 105; a
// directory that exists fails with 2649-019.
int cas__create_directory(const char *path, mode_t mode);
