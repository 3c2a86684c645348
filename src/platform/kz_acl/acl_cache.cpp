// Writing the ".cacl" cache beside an ACL file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/kz_acl/acl_codes.h"
#include "platform/kz_acl/acl_file.h"
#include "platform/kz_acl/acl_trace.h"
#include "platform/kz_cu/cu_time.h"

namespace {

constexpr std::size_t kMaxAclName = 4089;  // leaves room for ".cacl" and the temporary suffix
constexpr int kTempTries = 64;

bool same_file(int fd, const char* path) {
  struct stat a, b;
  return fstat(fd, &a) == 0 && lstat(path, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Creates the temporary file exclusively; -1 (message 138) when no free name
// is found or it cannot be created.
int create_temp(const char* aclfile, std::string* name) {
  // The process id in the seed keeps two writers that read the counter in
  // the same tick apart; the tries are bounded so that a directory full of
  // such names fails the write instead of holding the writer.
  unsigned seed = static_cast<unsigned>(cu_get_ctr_1() ^ static_cast<std::uint64_t>(getpid()));
  for (int i = 0; i < kTempTries; ++i) {
    char suffix[8];
    std::snprintf(suffix, sizeof suffix, ".%04x", static_cast<unsigned>(rand_r(&seed)) & 0xffffu);
    *name = std::string(aclfile) + suffix;
    int fd = open(name->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd >= 0) return fd;
    if (errno != EEXIST) break;
  }
  acl::fail(acl::kFile, acl::kMsgCacheOpen, name->c_str());
  return -1;
}

// Writes, gives the owner and mode, and moves the temporary file over the cache.
int write_temp(const char* aclfile, const std::string& cache, const struct stat& acl_st, const sec_buffer_s* acl) {
  std::string temp;
  int fd = create_temp(aclfile, &temp);
  if (fd < 0) return acl::kFile;
  int rc = 0;
  const auto* p = static_cast<const char*>(acl->value);
  std::size_t n = static_cast<std::size_t>(acl->length), done = 0;
  // A write may take less than it is given; only a write that takes nothing
  // is the short write of the message.
  while (done < n) {
    ssize_t w = write(fd, p + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) break;
    done += static_cast<std::size_t>(w);
  }
  if (done != n) {
    rc = acl::fail(acl::kFile, acl::kMsgCacheWrite, static_cast<int>(done), static_cast<int>(n), errno);
  } else if (fchown(fd, acl_st.st_uid, acl_st.st_gid) != 0) {
    rc = acl::fail(acl::kFile, acl::kMsgCacheChown, cache.c_str(), std::to_string(acl_st.st_uid).c_str(),
                   static_cast<int>(acl_st.st_gid));
  } else if (fchmod(fd, acl_st.st_mode & 07777) != 0) {
    rc = acl::fail(acl::kFile, acl::kMsgCacheChmod, cache.c_str(), static_cast<unsigned>(acl_st.st_mode & 07777));
  } else if (fdatasync(fd) != 0) {
    // Synced before the rename, which may reach the disk before the bytes:
    // after a crash the cache would otherwise be empty or short.
    rc = acl::fail(acl::kFile, acl::kMsgCacheWrite, static_cast<int>(done), static_cast<int>(n), errno);
  }
  if (close(fd) != 0 && rc == 0)
    rc = acl::fail(acl::kFile, acl::kMsgCacheWrite, static_cast<int>(done), static_cast<int>(n), errno);
  if (rc == 0 && rename(temp.c_str(), cache.c_str()) != 0) rc = acl::fail(acl::kFile, acl::kMsgRename, temp.c_str(), cache.c_str());
  if (rc) unlink(temp.c_str());
  return rc;
}

}  // namespace

int sec__cache_aclbuffer_st(const char* aclfile, const struct stat* acl_st, sec_buffer_s* acl, int force) {
  if (!acl || acl->length <= 0 || !acl->value) {
    if (acl::trace_level(ACL_TRACE_INFO) == 1) acl::trace(ACL_TRACE_INFO, 1, 95, "nothing to cache");
    return acl::kInfo;
  }
  if (std::strlen(aclfile) > kMaxAclName) {
    acl::trace(ACL_TRACE_ERRORS, 1, 96, "%s: name too long for a cache", aclfile);
    return acl::fail(acl::kFile, acl::kMsgNameLong, aclfile);
  }
  const std::string cache = std::string(aclfile) + ".cacl";
  struct stat cst;
  bool created = false;
  if (stat(cache.c_str(), &cst) != 0) {
    int e = errno;
    if (e != ENOENT) {
      acl::trace(ACL_TRACE_ERRORS, 1, 97, "%s: %s %d", cache.c_str(), "stat()", e);
      return acl::fail(acl::kFile, acl::kMsgStatFile, aclfile, e);
    }
    acl::trace(ACL_TRACE_INFO, 1, 98, "%s: no cache file yet", cache.c_str());
    created = true;
  } else if (cst.st_uid != acl_st->st_uid || cst.st_gid != acl_st->st_gid) {
    acl::trace(ACL_TRACE_ERRORS, 1, 99, "%s: owner differs", cache.c_str());
    return acl::fail(acl::kFile, acl::kMsgCacheOwner, aclfile);
  } else if ((cst.st_mode & 07777) != (acl_st->st_mode & 07777)) {
    acl::trace(ACL_TRACE_ERRORS, 1, 99, "%s: mode differs", cache.c_str());
    return acl::fail(acl::kFile, acl::kMsgCacheMode, aclfile);
  } else if (!force && acl_st->st_mtime < cst.st_mtime) {
    return acl::kInfo;
  }
  // A missing cache is created exclusively and never through a link: the
  // cache lies beside the ACL file, which with a user is in that user's home,
  // and a dangling link planted there would have root create a file wherever
  // it points. An existing cache is only locked through this descriptor (the
  // new bytes arrive by rename), so it is opened as the name resolves.
  int fd = created ? open(cache.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0)
                   : open(cache.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return acl::fail(acl::kFile, acl::kMsgCacheOpen, cache.c_str());
  int rc = acl__lock_acl_file(cache.c_str(), fd, 2);
  if (rc == 0) rc = write_temp(aclfile, cache, *acl_st, acl);
  // Only the empty file made here is removed: in a directory others may
  // write, the name may meanwhile be someone else's file.
  if (rc && created && same_file(fd, cache.c_str())) unlink(cache.c_str());
  close(fd);
  return rc;
}

int sec__cache_aclbuffer(const char* aclfile, sec_buffer_s* acl, int force) {
  if (!acl || acl->length <= 0 || !acl->value) return acl::kInfo;
  if (aclfile && std::strlen(aclfile) > kMaxAclName) {
    acl::trace(ACL_TRACE_ERRORS, 1, 96, "%s: name too long for a cache", aclfile);
    return acl::fail(acl::kFile, acl::kMsgNameLong, aclfile);
  }
  struct stat st;
  if (!aclfile || stat(aclfile, &st) != 0) {
    int e = errno;
    acl::trace(ACL_TRACE_ERRORS, 1, 97, "%s: stat() %d", aclfile ? aclfile : "", e);
    return acl::fail(acl::kFile, acl::kMsgStatFile, aclfile ? aclfile : "", e);
  }
  return sec__cache_aclbuffer_st(aclfile, &st, acl, force);
}
