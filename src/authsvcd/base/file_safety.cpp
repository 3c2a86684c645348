#include "authsvcd/base/file_safety.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "proto/cas/cas_messages.h"

namespace cas {

int check_file_safety(const char *path, mode_t forbidden, struct stat *st, bool *exists) {
  *exists = false;
  if (path == nullptr || lstat(path, st) != 0) return 0;
  *exists = true;
  // The daemon never changes its user.
  static const uid_t self = geteuid();
  if (S_ISREG(st->st_mode) && st->st_uid == self && (st->st_mode & forbidden) == 0) return 0;
  return fail(21, kMsgUnsafeFile, path, static_cast<int>(st->st_uid), static_cast<unsigned>(st->st_mode & 07777));
}

int check_file_safety(const char *path, mode_t forbidden) {
  struct stat st {};
  bool exists = false;
  return check_file_safety(path, forbidden, &st, &exists);
}

}  // namespace cas
