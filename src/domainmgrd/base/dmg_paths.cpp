/*
 * Builds the manager's paths from fixed defaults that test settings may override. The getters look
 * the settings up through test_setting on each call and keep no state, so moving the tree also
 * moves the configuration and lock directories derived from it. bad_test_setting reads the
 * environment directly, so it also sees values that are set but empty.
 */
#include "domainmgrd/base/dmg_paths.h"

#include <sys/auxv.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cctype>
#include <cstdlib>

namespace dmg {

const char* test_setting(const char* name) {
  if (getauxval(AT_SECURE) != 0) return nullptr;
  const char* v = std::getenv(name);
  return v && *v ? v : nullptr;
}

namespace {

bool is_directory(const std::string& p) {
  struct stat st;
  // stat follows symbolic links, so a link to a directory counts as one.
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

std::string bad_test_setting() {
  if (getauxval(AT_SECURE) != 0) return "";
  for (const char* name : {"KZ_TAV_VAR_DIR", "KZ_CFG_DIR", "KZ_TAV_INSTALL_DIR"}) {
    const char* v = std::getenv(name);
    if (v && (v[0] != '/' || !is_directory(v)))
      return std::string(name) + "=\"" + v + "\" (a test-only setting) is not an existing directory's absolute path";
  }
  if (const char* v = std::getenv("KZ_DMG_HARVEST_PERIOD")) {
    char* end = nullptr;
    unsigned long n = std::strtoul(v, &end, 10);
    // The digit test refuses what strtoul would accept, a sign or leading blanks, and *end refuses
    // trailing text such as "10s".
    if (!*v || !std::isdigit(static_cast<unsigned char>(*v)) || *end || n < 1 || n > 3600)
      return std::string("KZ_DMG_HARVEST_PERIOD=\"") + v + "\" (a test-only setting) is not a number of seconds from 1 to 3600";
  }
  if (const char* v = std::getenv("KZ_DMG_TEST_SOCKET")) {
    std::string p = v;
    std::string dir = p.substr(0, p.rfind('/'));
    // The >= leaves room for the path's terminator. For "/sock" the part before the last slash is
    // empty, so the root directory is checked.
    if (p.empty() || p[0] != '/' || p.size() >= sizeof(sockaddr_un{}.sun_path) || !is_directory(dir.empty() ? "/" : dir))
      return "KZ_DMG_TEST_SOCKET=\"" + p + "\" (a test-only setting) is not a socket path in an existing directory";
  }
  return "";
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
