#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/kz_acl/acl_codes.h"
#include "platform/kz_acl/acl_file.h"
#include "platform/kz_acl/acl_trace.h"

// No lock is taken: an administrator's editor takes none on the text, and a
// new cache arrives by rename over the old one, so a reader sees the old or
// the new cache whole. A lock would only let anybody who may read a file hold
// it, and so keep the cache from being written or the file from being read.
int acl__lock_acl_file(const char*, int, int) { return 0; }

int acl__check_user_file_size(const char* path, const char* user, const struct stat& st) {
  if (!user || st.st_size < 0 || static_cast<std::uint64_t>(st.st_size) <= SEC_ACL_FILE_MAX) return 0;
  acl::trace(ACL_TRACE_INFO, 1, 114, "%s: %lld bytes, more than %zu", path, static_cast<long long>(st.st_size),
             SEC_ACL_FILE_MAX);
  return acl::fail(acl::kFile, acl::kMsgTooLarge, path, std::to_string(st.st_size).c_str(),
                   static_cast<int>(SEC_ACL_FILE_MAX));
}

int acl__read_acl_file(const char* path, int fd, char** text, int* size) {
  *text = nullptr;
  *size = 0;
  std::uint64_t t0 = acl::perf_start();
  struct stat st;
  if (fstat(fd, &st) != 0) {
    int e = errno;
    acl::trace(ACL_TRACE_INFO, 1, 111, "%s: fstat failed, errno %d", path, e);
    return acl::fail(acl::kFile, acl::kMsgStatFile, path, e);
  }
  if (st.st_size == 0) return 0;
  // The size and its terminating zero must fit the interface's int size: a
  // larger file is the buffer that cannot be had.
  if (st.st_size < 0 || st.st_size >= INT_MAX) {
    acl::trace(ACL_TRACE_INFO, 1, 112, "%s: no read buffer", path);
    return acl::fail(acl::kNoMemory, acl::kMsgMemory, "sec_read_acl_file", INT_MAX);
  }
  std::size_t n = static_cast<std::size_t>(st.st_size);
  char* buf = static_cast<char*>(std::calloc(1, n + 1));
  if (!buf) {
    acl::trace(ACL_TRACE_INFO, 1, 112, "%s: no read buffer", path);
    return acl::fail(acl::kNoMemory, acl::kMsgMemory, "sec_read_acl_file", static_cast<int>(n + 1));
  }
  // One read may return less than asked (a signal, a file system that
  // reads in pieces): it goes on until the size is read or the file ends.
  std::size_t got = 0;
  int e = 0;
  while (got < n) {
    ssize_t r = pread(fd, buf + got, n - got, static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      e = r < 0 ? errno : 0;
      break;
    }
    got += static_cast<std::size_t>(r);
  }
  if (got != n) {
    std::free(buf);
    acl::trace(ACL_TRACE_INFO, 1, 114, "%s: short read %zu of %zu", path, got, n);
    return acl::fail(acl::kFile, acl::kMsgShortRead, static_cast<int>(got), static_cast<int>(n), e);
  }
  *text = buf;
  *size = static_cast<int>(n);
  acl::perf_point(6, 2, t0, "whole-file read");
  return 0;
}

int sec_read_acl_from_data(int length, const void* data, sec_buffer_s* acl) {
  acl::api_entry(15, 16, "length=%d data=%p", length, data);
  int rc = 0;
  if (length <= 0)
    rc = acl::fail(acl::kBadParam, acl::kMsgParam, "sec_read_acl_from_data", 1, length);
  else if (!data)
    rc = acl::fail(acl::kBadParam, acl::kMsgParam, "sec_read_acl_from_data", 2, 0);
  else if (!acl)
    rc = acl::fail(acl::kBadParam, acl::kMsgParam, "sec_read_acl_from_data", 3, 0);
  if (rc == 0) {
    void* p = std::malloc(static_cast<std::size_t>(length));
    if (!p) {
      rc = acl::fail(acl::kNoMemory, acl::kMsgMemory, "sec_read_acl_from_data", length);
    } else {
      std::memcpy(p, data, static_cast<std::size_t>(length));
      acl->value = p;
      acl->length = length;
    }
  }
  acl::api_exit(18, 19, 19, rc);
  return rc;
}
