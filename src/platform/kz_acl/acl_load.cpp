// The public loader: an ACL file's compiled form, from its current cache or
// from the text.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/kz_acl/acl_buffer_format.h"
#include "platform/kz_acl/acl_codes.h"
#include "platform/kz_acl/acl_edit.h"
#include "platform/kz_acl/acl_file.h"
#include "platform/kz_acl/acl_text.h"
#include "platform/kz_acl/acl_trace.h"
#include "platform/kz_acl/acl_tree.h"
#include "platform/kz_acl/acl_tree_builder.h"
#include "platform/kz_cu/cu_error.h"

namespace {

bool missing(int e) { return e == ENOENT || e == ENOTDIR || e == ELOOP || e == ENAMETOOLONG; }

// The cache's compiled bytes when it is current and valid, else null (and
// the thread's error is left clear).
char* load_cache(const char* path, const char* user, const struct stat& acl_st, unsigned flags, int* size) {
  *size = 0;
  std::string cache = std::string(path) + ".cacl";
  acl::trace(ACL_TRACE_INFO, 1, 105, "cache %s considered", cache.c_str());
  // The cache is taken as its name resolves (a link included); it is used
  // only when it carries the ACL file's owner, group and mode, so a link
  // gives nobody a cache he could not have written in its place.
  int fd = open(cache.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    acl::trace(ACL_TRACE_INFO, 1, 106, "cache stat failed, errno %d", errno);
    return nullptr;
  }
  struct stat st;
  char* text = nullptr;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    acl::trace(ACL_TRACE_INFO, 1, 106, "cache not usable, errno %d", errno);
  } else if (st.st_size == 0 || st.st_mtime <= acl_st.st_mtime) {
    acl::trace(ACL_TRACE_INFO, 1, 107, "cache older or empty");
  } else if (st.st_uid != acl_st.st_uid || st.st_gid != acl_st.st_gid ||
             (st.st_mode & 07777) != (acl_st.st_mode & 07777)) {
    acl::trace(ACL_TRACE_INFO, 1, 108, "cache owner, group or mode differ: %u:%u %o against %u:%u %o",
               static_cast<unsigned>(st.st_uid), static_cast<unsigned>(st.st_gid),
               static_cast<unsigned>(st.st_mode & 07777), static_cast<unsigned>(acl_st.st_uid),
               static_cast<unsigned>(acl_st.st_gid), static_cast<unsigned>(acl_st.st_mode & 07777));
  } else if (acl__check_user_file_size(cache.c_str(), user, st) == 0 && acl__lock_acl_file(cache.c_str(), fd, 1) == 0 &&
             acl__read_acl_file(cache.c_str(), fd, &text, size) == 0 && text) {
    // Every cache is checked before use (a host-order one validated, one of
    // the other order converted and validated only when asked for): the
    // listing and the evaluation read its lengths as they stand, so a cache
    // damaged on disk would send them outside it, and the text is there to
    // fall back on.
    sec_buffer_s buf{*size, text};
    const unsigned char order = *size >= static_cast<int>(acl::kHeadSize) ? static_cast<unsigned char>(text[acl::kHeadOrder]) : 0;
    int rc = order == acl::kOrderHost || (flags & SEC_ACL_F_CONVERT) ? sec_convert_acl_to_host(1, &buf) : acl::kBadAcl;
    if (rc == 0 && order != acl::kOrderHost && static_cast<unsigned char>(text[acl::kHeadOrder]) != acl::kOrderHost)
      rc = acl::kBadAcl;  // an empty buffer of the other order stays unconverted
    if (rc) {
      std::free(text);
      text = nullptr;
    }
  }
  close(fd);
  cu_set_no_error_1();
  if (!text) *size = 0;
  return text;
}

// Parses and compiles the text into *acl (the empty ACL for a text without
// entries); the first invalid line or failed insertion stops it.
int compile_text(char* text, int size, sec_perm_set_s* perms, sec_buffer_s* acl, int* lines) {
  // The builder refuses duplicates as sec__add_acle_to_trees does and gives
  // the same buffer, without a walk of the tree per entry: a sorted text of
  // many entries would make a list of the search tree.
  acl::TreeBuilder builder;
  sec_acltree_s** trees = nullptr;
  int count = 0;
  char* cursor = text;
  int remaining = size + 1;
  int line = 1;
  int rc = 0;
  for (;;) {
    sec_acle_s e;
    int r = sec__read_acle_from_text(perms, &cursor, &remaining, &line, &e);
    if (r == 0) break;
    if (r > 1) {
      rc = r;
      break;
    }
    if (e.type == 0) continue;
    if ((rc = builder.add(&e))) break;
  }
  if (rc == 0) rc = builder.take(&trees, &count);
  if (rc == 0 && count > 0) rc = sec__acltrees_to_acl(trees, count, acl);
  sec__free_acltrees(trees, count);
  *lines = line - 1;
  return rc;
}

}  // namespace

int sec_read_acl_file(const char* aclfile, const char* user, sec_perm_set_s* perms, unsigned flags,
                      sec_buffer_s* acl, unsigned* flags_out) {
  cu_set_no_error_1();
  acl::api_entry(9, 10, "file=%s user=%s flags=0x%x", aclfile ? aclfile : "<null>", user ? user : "<null>", flags);
  std::uint64_t t0 = acl::perf_start();
  int rc = 0;
  int lines = 0;
  if (!aclfile)
    rc = acl::fail(acl::kBadParam, acl::kMsgParam, "sec_read_acl_file", 1, 0);
  else if (!acl)
    rc = acl::fail(acl::kBadParam, acl::kMsgParam, "sec_read_acl_file", 5, 0);
  else if (user && !*user)
    rc = acl::fail(acl::kBadParam, acl::kMsgBadUser);
  // A refused call too hands back the empty ACL and no flags: a caller that
  // looks at them after a failure must not find what it passed in.
  if (acl) {
    acl->length = 0;
    acl->value = nullptr;
  }
  if (flags_out) *flags_out = 0;
  if (rc) {
    acl::api_exit(12, 13, 14, rc);
    return rc;
  }
  char path[SEC_ACL_PATH_MAX + 1];
  uid_t uid = 0;
  if ((rc = sec__get_aclfname(aclfile, user, path, &uid))) {
    acl::api_exit(12, 13, 14, rc);
    return rc;
  }
  acl::trace(ACL_TRACE_INFO, 1, 109, "opening %s", path);
  std::uint64_t topen = acl::perf_start();
  int fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  acl::perf_point(4, 2, topen, "open");
  struct stat st;
  // The file is opened first and the descriptor's own stat read, so that the
  // checks below are those of the file read (a name in a directory others may
  // write could be switched between a stat and an open). When the open fails,
  // the name's stat answers the steps that come before reading: a file not
  // there or not regular, an empty file (the empty ACL) and the owner check.
  if (fd < 0) {
    int e = errno;
    acl::trace(ACL_TRACE_INFO, 1, 110, "open failed, errno %d", e);
    struct stat byname;
    if (missing(e) || stat(path, &byname) != 0 || !S_ISREG(byname.st_mode))
      rc = acl::fail_as(acl::kFile, acl::kBadName, acl::kMsgStatFile, path, missing(e) ? e : errno);
    else if (byname.st_size == 0)
      acl::trace(ACL_TRACE_INFO, 1, 104, "empty ACL file");
    else if (user && (byname.st_uid != uid || (byname.st_mode & 022)))
      rc = acl::fail(acl::kOwnership, acl::kMsgUserFile, path, user);
    else
      rc = acl::fail(acl::kFile, acl::kMsgOpenFile, path, e);
  } else if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    rc = acl::fail_as(acl::kFile, acl::kBadName, acl::kMsgStatFile, path, errno);
  } else if (st.st_size == 0) {
    acl::trace(ACL_TRACE_INFO, 1, 104, "empty ACL file");
  } else if (user && (st.st_uid != uid || (st.st_mode & 022))) {
    rc = acl::fail(acl::kOwnership, acl::kMsgUserFile, path, user);
  } else if (int big = acl__check_user_file_size(path, user, st)) {
    rc = big;
  } else {
    char* text = nullptr;
    int size = 0;
    unsigned out = flags;
    if (!(flags & SEC_ACL_F_TEXT)) text = load_cache(path, user, st, flags, &size);
    acl::perf_point(1, 1, t0, "name resolution and cache decision");
    if (text) {
      acl->value = text;
      acl->length = size;
      out &= ~SEC_ACL_F_CACHE;
      text = nullptr;
    } else {
      out |= SEC_ACL_F_TEXT;
      out &= ~SEC_ACL_F_CONVERT;
      std::uint64_t t1 = acl::perf_start();
      rc = acl__lock_acl_file(path, fd, 1);
      if (rc == 0) rc = acl__read_acl_file(path, fd, &text, &size);
      close(fd);
      fd = -1;
      acl::perf_point(2, 1, t1, "lock, read and close");
      std::uint64_t t2 = acl::perf_start();
      if (rc == 0 && text) rc = compile_text(text, size, perms, acl, &lines);
      acl::perf_point_lines(3, 1, t2, "parse and compile", lines);
      if (rc) {
        sec_release_acl(acl);
        acl->length = 0;
        acl->value = nullptr;
      } else if (out & SEC_ACL_F_CACHE) {
        if (sec__cache_aclbuffer_st(path, &st, acl, 0) != 0) {
          cu_set_no_error_1();
          out &= ~SEC_ACL_F_CACHE;
        }
      }
      std::free(text);
    }
    if (flags_out) *flags_out = out;
  }
  if (fd >= 0) close(fd);
  acl::api_exit_lines(12, 13, 14, rc, lines);
  return rc;
}
