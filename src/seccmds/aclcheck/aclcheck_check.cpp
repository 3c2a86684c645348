#include "seccmds/aclcheck/aclcheck_check.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "platform/kz_acl/acl_codes.h"
#include "platform/kz_acl/acl_edit.h"
#include "platform/kz_acl/acl_file.h"
#include "platform/kz_acl/acl_perms.h"
#include "platform/kz_acl/acl_text.h"
#include "platform/kz_acl/acl_tree.h"
#include "platform/kz_acl/acl_tree_builder.h"
#include "platform/kz_cu/cu_error.h"

namespace aclcheck {

namespace {

bool missing(int e) { return e == ENOENT || e == ENOTDIR || e == ELOOP || e == ENAMETOOLONG; }

}  // namespace

void print_pending() {
  cu_error_t* e = nullptr;
  char* text = nullptr;
  if (cu_get_error_1(&e) == 0 && cu_get_errmsg_1(e, &text) == 0 && text) std::fprintf(stderr, "%s\n", text);
  cu_rel_errmsg_1(text);
  cu_rel_error_1(e);
}

void print_warning() {
  print_pending();
  cu_set_no_error_1();
}

int get_aclfile(const char* name, const char* user, char* path, int* fd, struct stat* st) {
  *fd = -1;
  uid_t uid = 0;
  if (int rc = sec__get_aclfname(name, user, path, &uid)) return rc;
  // Opened first and judged by the opened file, so the file checked is the
  // file read: with -u the file lies in that user's home, and its owner could
  // put another file in its place between a stat and an open. A FIFO or device
  // does not block the open. When the open fails, the name's stat answers the
  // locating steps first (not there or not regular 154, then the owner check
  // 155); only a file that passes them is the failed open, 156.
  int f = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (f < 0) {
    int e = errno;
    struct stat byname;
    if (missing(e)) return acl::fail(acl::kBadName, acl::kMsgCheckStat, path, e);
    if (stat(path, &byname) != 0) return acl::fail(acl::kBadName, acl::kMsgCheckStat, path, errno);
    if (!S_ISREG(byname.st_mode)) return acl::fail(acl::kBadName, acl::kMsgCheckStat, path, 0);
    if (user && (byname.st_uid != uid || (byname.st_mode & 022)))
      return acl::fail(acl::kOwnership, acl::kMsgCheckOwner, path, user);
    return acl::fail(acl::kFile, acl::kMsgCheckOpen, path, e);
  }
  if (fstat(f, st) != 0) {
    int e = errno;
    close(f);
    return acl::fail(acl::kBadName, acl::kMsgCheckStat, path, e);
  }
  if (!S_ISREG(st->st_mode)) {
    close(f);
    return acl::fail(acl::kBadName, acl::kMsgCheckStat, path, 0);
  }
  if (user && (st->st_uid != uid || (st->st_mode & 022))) {
    close(f);
    return acl::fail(acl::kOwnership, acl::kMsgCheckOwner, path, user);
  }
  *fd = f;
  return 0;
}

int stream_aclfile(const char*, const char*, unsigned) { return 0; }

int bulk_aclfile(const char* name, const char* user, unsigned flags) {
  char path[SEC_ACL_PATH_MAX + 1];
  int fd = -1;
  struct stat st;
  int rc = get_aclfile(name, user, path, &fd, &st);
  if (rc) {
    print_pending();
    return rc;
  }
  char* text = nullptr;
  int size = 0;
  rc = acl__check_user_file_size(path, user, st);
  if (rc == 0) rc = acl__lock_acl_file(path, fd, 1);
  if (rc == 0) rc = acl__read_acl_file(path, fd, &text, &size);
  close(fd);
  if (rc) {
    print_pending();
    return rc;
  }
  if (size == 0) {
    if (flags & kVerbose) {
      acl::fail(acl::kInfo, acl::kMsgEmpty, path);
      print_warning();
    }
    return 0;
  }
  char* cursor = text;
  int remaining = size + 1;
  int line = 1;
  bool valid = true;
  acl::TreeBuilder builder;
  sec_acltree_s** trees = nullptr;
  int count = 0;
  rc = 0;
  for (;;) {
    sec_acle_s e;
    int r = sec__read_acle_from_text(&acl__default_perm_set, &cursor, &remaining, &line, &e);
    if (r == 0) break;
    if (r > 1) {
      print_pending();
      valid = false;
      if (flags & kContinue) continue;
      rc = r;
      break;
    }
    if (e.type == 0) continue;
    if (flags & kVerbose) sec__dump_acle(&e, nullptr, "");
    int a = builder.add(&e);
    if (a) {
      print_pending();
      valid = false;
      if (a == acl::kBadEntry && (flags & kContinue)) continue;
      rc = a;
      break;
    }
  }
  // After an error that stopped the check too: no cache, and the warning
  // says why.
  if (flags & kSave) {
    if (valid && (rc = builder.take(&trees, &count)) != 0) {
      print_pending();
    } else if (valid) {
      sec_buffer_s buf{0, nullptr};
      int c = sec__acltrees_to_acl(trees, count, &buf);
      if (c == 0) c = sec__cache_aclbuffer_st(path, &st, &buf, 1);
      if (c) {
        print_pending();
        rc = c;
      }
      sec_release_acl(&buf);
    } else {
      acl::fail(acl::kInfo, acl::kMsgNoCache);
      print_warning();
    }
  }
  sec__free_acltrees(trees, count);
  std::free(text);
  return rc;
}

}  // namespace aclcheck
