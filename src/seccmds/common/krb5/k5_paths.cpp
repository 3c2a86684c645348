/*
 * Builds the paths of the set-up commands' files by putting an optional root directory in front of
 * fixed absolute names. Each path function calls root(), which reads and checks the setting anew,
 * so any of them can end the process if the setting is unusable. The k5login path also depends on
 * the password entry of user id 0.
 */
#include "seccmds/common/krb5/k5_paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace k5 {

// Returns a prefix without a trailing slash, so the fixed names can be appended with their own
// leading one. An unset and an empty variable both give "".
std::string root() {
  // secure_getenv returns null when the program runs with raised privileges, such as set-user-ID,
  // so the caller's environment cannot redirect the files there.
  const char *r = secure_getenv("KZ_KRB5_SETUP_ROOT");
  std::string s = r ? r : "";
  // A test setting the run cannot use ends it loudly: taken as it stands, a
  // relative or missing root would only read as every file missing.
  struct stat st;
  // The order of the tests matters: stat is called for absolute paths only, and st.st_mode is read
  // only after stat has filled it.
  if (!s.empty() && (s[0] != '/' || stat(s.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) {
    // Goes to standard error and not to the command's log, because the log's own path is built
    // from this prefix.
    std::fprintf(stderr, "KZ_KRB5_SETUP_ROOT=%s is not the absolute path of a directory\n", s.c_str());
    std::exit(1);
  }
  while (!s.empty() && s.back() == '/') s.pop_back();
  // With trailing slashes gone, "/tmp/t/" gives "/tmp/t" and "/tmp/t/etc/opt/dvx/dvxkrb5.conf",
  // while "/" alone becomes "", the real root.
  return s;
}

std::string config_file() { return root() + "/etc/opt/dvx/dvxkrb5.conf"; }
std::string default_config_file() { return root() + "/etc/opt/dvx/dvxkrb5.conf.default"; }
std::string log_dir() { return root() + "/var/log/dvx"; }
std::string keytab_dir() { return root() + "/var/kz/IW/sec/krb5/dvx/k5keytabs"; }
// Lies inside the key table directory, so it moves along if keytab_dir changes.
std::string work_file() { return keytab_dir() + "/addprincipals.tmp"; }
std::string install_record() { return root() + "/opt/dvx/install/configinfo"; }

std::string k5login_file() {
  // sysconf gives -1 when the system states no size; 16384 bytes are then used.
  long size = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd pw{}, *found = nullptr;
  std::string home;
  // getpwuid_r can return 0 and still find no entry, so found is tested too. If the lookup fails,
  // home stays empty and the result is "/.k5login" under the prefix. The strings of pw lie in buf,
  // which is why pw_dir is copied before the function returns.
  if (getpwuid_r(0, &pw, buf.data(), buf.size(), &found) == 0 && found != nullptr && found->pw_dir != nullptr)
    home = found->pw_dir;
  // Without this a home of "/" would give "//.k5login". A home of "/root" gives "/root/.k5login".
  if (home == "/") home.clear();
  return root() + home + "/.k5login";
}

}  // namespace k5
