#include "domainmgrd/base/dmg_paths.h"

#include <sys/auxv.h>

#include <cstdlib>

namespace dmg {

const char* test_setting(const char* name) {
  if (getauxval(AT_SECURE) != 0) return nullptr;
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

std::string var_root() {
  const char* v = test_setting("KZ_TAV_VAR_DIR");
  return v ? v : "/var/kz";
}

std::string cfg_dir() {
  const char* v = test_setting("KZ_CFG_DIR");
  return v ? v : var_root() + "/cfg";
}

std::string lck_dir() { return var_root() + "/lck"; }

std::string install_dir() {
  const char* v = test_setting("KZ_TAV_INSTALL_DIR");
  return v ? v : "/usr/sbin/norq";
}

std::string command_path(const char* name) { return install_dir() + "/bin/" + name; }

std::string var_path(const std::string& relative) { return var_root() + "/" + relative; }

std::string cfg_path(const char* name) { return cfg_dir() + "/" + name; }

}  // namespace dmg
