/*
 * Turns an ACL file name into a path: below a user's home directory, unchanged when absolute, or
 * below the current directory. The home comes from sec__get_user_info, whose silent result for an
 * overlong home becomes a message in sec__get_aclfname. Lengths are checked before anything is
 * copied, and the file itself is not looked at.
 */
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/kz_acl/acl_codes.h"
#include "platform/kz_acl/acl_file.h"

int sec__get_user_info(const char* user, uid_t* uid, char* home) {
  long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
  std::size_t size = hint > 0 ? static_cast<std::size_t>(hint) : 16384;
  for (;;) {
    char* buf = static_cast<char*>(std::malloc(size));
    if (!buf) return acl::fail(acl::kNoMemory, acl::kMsgMemory, "sec__get_user_info", static_cast<int>(size));
    struct passwd pw, *res = nullptr;
    int e = getpwnam_r(user, &pw, buf, size, &res);
    // The system's hint is no bound: an entry with a long home directory or
    // many fields needs more, and that user is then no unknown user.
    if (e == ERANGE && size < (1u << 22)) {
      std::free(buf);
      size *= 2;
      continue;
    }
    if (e || !res) {
      std::free(buf);
      return acl::fail(acl::kNoUser, acl::kMsgNoUser, user);
    }
    // The strings in pw point into buf, so the home is copied out before buf is freed. The uid is
    // set even when the home does not fit.
    int rc = 0;
    if (uid) *uid = pw.pw_uid;
    if (home) {
      std::size_t n = std::strlen(pw.pw_dir);
      if (n > SEC_ACL_PATH_MAX)
        rc = acl::kBadParam;
      else
        std::memcpy(home, pw.pw_dir, n + 1);
    }
    std::free(buf);
    return rc;
  }
}

int sec__get_aclfname(const char* name, const char* user, char* path, uid_t* uid) {
  // Every failure below leaves path as this empty string.
  path[0] = '\0';
  std::size_t nlen = std::strlen(name);
  if (user) {
    if (std::strchr(name, '/')) return acl::fail(acl::kBadParam, acl::kMsgUserName, name, user);
    char home[SEC_ACL_PATH_MAX + 1];
    int rc = sec__get_user_info(user, uid, home);
    if (rc == acl::kBadParam) return acl::fail(acl::kBadParam, acl::kMsgUserName, name, user);
    if (rc) return rc;
    std::size_t hlen = std::strlen(home);
    // The 1 is for the slash: "/home/u" and "acl" need 7 + 3 + 1 = 11 characters. The closing zero
    // has the buffer's extra byte.
    if (hlen + nlen + 1 > SEC_ACL_PATH_MAX) return acl::fail(acl::kBadParam, acl::kMsgUserName, name, user);
    std::memcpy(path, home, hlen);
    if (hlen == 0 || home[hlen - 1] != '/') path[hlen++] = '/';
    std::memcpy(path + hlen, name, nlen + 1);
    return 0;
  }
  if (name[0] == '/') {
    // The path buffer holds 4096 characters: a longer name is refused as a
    // too long path, never cut to another file's name.
    if (nlen > SEC_ACL_PATH_MAX) return acl::fail(acl::kBadName, acl::kMsgCwdLong, "/", name);
    std::memcpy(path, name, nlen + 1);
    return 0;
  }
  char cwd[SEC_ACL_PATH_MAX + 1];
  if (!getcwd(cwd, sizeof cwd)) return acl::fail(acl::kBadName, acl::kMsgCwd, "getcwd()", errno);
  std::size_t clen = std::strlen(cwd);
  if (clen + nlen + 1 > SEC_ACL_PATH_MAX) return acl::fail(acl::kBadName, acl::kMsgCwdLong, cwd, name);
  std::memcpy(path, cwd, clen);
  // A current directory of "/" already ends in the slash, so "acl" becomes "/acl".
  if (clen == 0 || cwd[clen - 1] != '/') path[clen++] = '/';
  std::memcpy(path + clen, name, nlen + 1);
  return 0;
}
