/*
 * Judges a module path by its form and by the type, owner and mode that stat reports, stopping at
 * the first failed test. *why is written only on refusal, so callers must pass a valid pointer.
 */
#include "pulsard/nim/nim_path_check.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

bool nim_path_acceptable(const std::string& path, std::string* why) {
  // An empty path names no module, so there is nothing to examine.
  if (path.empty()) return true;
  if (path[0] != '/') {
    *why = "not an absolute path";
    return false;
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) return true;
    *why = std::string("cannot be examined: ") + std::strerror(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *why = "not a regular file";
    return false;
  }
  if (st.st_uid != 0) {
    *why = "not owned by root";
    return false;
  }
  if (st.st_mode & (S_IWGRP | S_IWOTH)) {
    *why = "writable by its group or by others";
    return false;
  }
  return true;
}
