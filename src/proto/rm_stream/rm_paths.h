// Where the two ends of the resource-manager stream meet: the files under the
// daemon's "IW" tree ("<root>/IW", <root> the setting "KZ_TAV_VAR_DIR", default
// "/var/kz"; the same tree in every cluster). Names of managers come from class
// definitions that the daemon has checked (no "/", not "." or ".."); the helpers
// refuse any other name with an empty path. Any thread.
#pragma once

#include <string>

namespace rmp {

// "<root>/IW/lck/mc" and "<root>/IW/soc/mc" from the environment.
std::string default_lck_dir();
std::string default_soc_dir();

// A name that may stand in these paths: 1 to 255 printable characters, no "/",
// not "." or "..".
bool path_safe_name(const std::string& name);

std::string daemon_rm_socket(const std::string& soc_dir);                          // <soc>/rmsrv
std::string rm_socket(const std::string& soc_dir, const std::string& name);        // <soc>/RM<name>.0
std::string rm_lock_file(const std::string& lck_dir, const std::string& name);     // <lck>/RM<name>
std::string rm_shm_key_file(const std::string& lck_dir, const std::string& name);  // <lck>/RM<name>SHM

}  // namespace rmp
