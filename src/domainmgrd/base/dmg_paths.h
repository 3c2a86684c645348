// Where the domain manager's files and commands are.
//
// The node's tree is "/var/kz"; a test (never a set-user-id start, which the
// kernel reports through AT_SECURE) may move it with "KZ_TAV_VAR_DIR", the
// setting every other program of the system reads too. The configuration
// directory is "<tree>/cfg" ("KZ_CFG_DIR" wins, as for the utility library
// that reads the domain list files), and the installed software "/usr/sbin/norq"
// ("KZ_TAV_INSTALL_DIR" under the same rule), whose bin holds the commands the
// manager runs. Read at every call: any thread.
#pragma once

#include <string>

namespace dmg {

// The value of a test setting, or null: unset, empty, or the process runs
// with elevated privileges (set-user-id or set-group-id).
const char* test_setting(const char* name);
// The settings only tests give the manager (docs/tests.md): "" when each one
// set is usable (the three directories absolute and existing; the test
// control socket "KZ_DMG_TEST_SOCKET" an absolute path that fits a socket
// address, in an existing directory), else what is wrong with the first
// that is not. Read at start-up: a bad value ends the start loudly rather
// than putting the manager's files somewhere else.
std::string bad_test_setting();

std::string var_root();                       // "/var/kz"
std::string cfg_dir();                        // "/var/kz/cfg"
std::string lck_dir();                        // "/var/kz/lck"
std::string install_dir();                    // "/usr/sbin/norq"
std::string command_path(const char* name);   // "/usr/sbin/norq/bin/<name>"
// "<var root>/<relative>" (relative without a leading '/').
std::string var_path(const std::string& relative);
std::string cfg_path(const char* name);

}  // namespace dmg
