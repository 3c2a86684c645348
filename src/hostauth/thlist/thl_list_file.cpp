/*
 * Loads the trusted host list file into memory lists, stores such lists back, and compacts the
 * file. Reading goes record by record from an open file or through an image of the whole file;
 * both loops hand decoded records to take_record, which keeps the live ones and flags the dead
 * ones. sec_rec_thl_list writes back through sec__modify_thl, one locked change per element.
 * sec_collapse_thl holds the locks itself, loads the list unsorted, and if a record was dead
 * writes the live ones to a work file that it renames over the list.
 */
#include "hostauth/thlist/thl_list_file.h"

#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hostauth/common/sec_error.h"
#include "hostauth/file/file_utils.h"
#include "hostauth/file/utf8.h"
#include "hostauth/thl/thl_entry.h"
#include "hostauth/thl/thl_io.h"
#include "hostauth/thl/thl_name.h"
#include "hostauth/thl/thl_record_codec.h"
#include "hostauth/thl/thl_store.h"
#include "hostauth/common/byte_order.h"
#include "hostauth/token/host_token_codec.h"
#include "hostauth/token/host_token_format.h"

using namespace hostauth;

namespace {

constexpr int kModeAtRest = 0444;
constexpr int kModeChanging = 0644;

void free_record(sec_thl_entry_s *rec, std::uint32_t elen) { sec__safe_free(rec, std::size_t{elen} + 4); }

// Adds a live record to the list being built; dead ones only mark *stricken.
int take_record(const sec_thl_entry_s *rec, sec_thlist_s **list, int sorting, int *stricken) {
  if (!thl_is_live(rec)) {
    *stricken = 1;
    return 0;
  }
  std::string name(rec->thl_nameid, rec->thl_namelen);
  sec_buffer_t token = nullptr;
  int rc = sec__create_token_from_entry(rec, &token);
  if (rc != 0)
    return rc;
  auto *e = static_cast<sec_thlist_s *>(std::calloc(1, sizeof(sec_thlist_s)));
  char *copy = strdup(name.c_str());
  // Both allocations are tested together: free accepts null, so whichever succeeded is released.
  // No element owns token yet, so it is released separately.
  if (e == nullptr || copy == nullptr) {
    std::free(e);
    std::free(copy);
    sec__safe_free(token->value, static_cast<std::size_t>(token->length));
    std::free(token);
    return err_nomem("sec__conv_thl_to_list", sizeof(sec_thlist_s));
  }
  e->stl_hostname = copy;
  e->stl_id = token;
  return sec__insert_thlist_entry(e, list, sorting);
}

std::string directory_of(const std::string &path) {
  // dirname may change the text it is given and return a pointer into it, so it works on a copy,
  // and the result becomes a string before that copy goes. /var/kz/cfg/kz_has.thl gives
  // /var/kz/cfg.
  std::string copy(path);
  return dirname(copy.data());
}

void sync_directory(const std::string &path) {
  int d = open(directory_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (d >= 0) {
    // A rename is a change to the directory, so flushing the directory is what makes it survive a
    // crash. Failures are ignored, as the new list is already in place by then.
    fsync(d);
    close(d);
  }
}

// Creates the compaction work file exclusively. A work file that exists is a
// leftover of a compaction that died: every compaction holds the list's write
// lock, which the caller holds now, so it is removed (never followed).
int create_work_file(const std::string &name, int *fd) {
  for (int attempt = 0; attempt < 2; attempt++) {
    *fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kModeChanging);
    if (*fd >= 0)
      return 0;
    // Leaving on the second failure, before the unlink, keeps errno that of open for the code
    // below.
    if (errno != EEXIST || attempt > 0)
      break;
    unlink(name.c_str());
  }
  int e = errno;
  if (e == ENOSPC)
    return err_nospace("sec_collapse_thl", name.c_str());
  return err_from_errno(e, name.c_str(), "open", "sec_collapse_thl");
}

}  // namespace

// Reads from the current offset, so the caller positions the file. *list is set only once every
// record has decoded; on an error the partial list is released and *list stays as it was.
kz_int32_t sec__conv_thl_to_list(int thl_fd, sec_thlist_s **list, int sorting, int *stricken) {
  static const char *kFunc = "sec__conv_thl_to_list";
  if (thl_fd < 0)
    return err_param(kInternal, kFunc, 1, static_cast<std::uint32_t>(thl_fd));
  if (list == nullptr)
    return err_param(kInternal, kFunc, 2, 0);
  if (stricken == nullptr)
    return err_param(kInternal, kFunc, 4, 0);
  *stricken = 0;
  sec_thlist_s *built = nullptr;
  for (;;) {
    sec_thl_entry_s *rec = nullptr;
    std::uint32_t elen = 0;
    int rc = sec__read_entry_from_thl(thl_fd, &rec, &elen);
    if (rc == 0 && rec == nullptr)
      break;
    if (rc == 0) {
      rc = take_record(rec, &built, sorting, stricken);
      free_record(rec, elen);
    }
    if (rc != 0) {
      sec__release_thlist(built);
      return rc;
    }
  }
  *list = built;
  return 0;
}

kz_int32_t sec__conv_thlmem_to_list(sec_buffer_t thl_cont, sec_thlist_s **list, int sorting, int *stricken) {
  static const char *kFunc = "sec__conv_thlmem_to_list";
  if (thl_cont == nullptr || thl_cont->length < 0 || (thl_cont->length > 0 && thl_cont->value == nullptr))
    return err_param(kInternal, kFunc, 1, 0);
  if (list == nullptr)
    return err_param(kInternal, kFunc, 2, 0);
  if (stricken == nullptr)
    return err_param(kInternal, kFunc, 4, 0);
  *stricken = 0;
  const char *p = static_cast<const char *>(thl_cont->value);
  const char *end = p + thl_cont->length;
  sec_thlist_s *built = nullptr;
  while (p != nullptr && p < end) {
    sec_thl_entry_s *rec = nullptr;
    std::uint32_t elen = 0;
    int rc = sec__read_entry_from_thlmem(p, end, &rec, &elen);
    if (rc == 0 && rec == nullptr)
      break;
    if (rc == 0) {
      rc = take_record(rec, &built, sorting, stricken);
      free_record(rec, elen);
      // elen leaves out the size word: a 72-byte slot gives 68, and 68 + 4 reaches the next slot.
      p += std::size_t{elen} + 4;
    }
    if (rc != 0) {
      sec__release_thlist(built);
      return rc;
    }
  }
  *list = built;
  return 0;
}

kz_int32_t sec__get_thl_list(sec_thlist_s **list, int sortflag, int bufflag) {
  static const char *kFunc = "sec__get_thl_list";
  if (list == nullptr)
    return err_param(kInternal, kFunc, 1, 0);
  char *file = nullptr;
  int rc = sec__get_thl_filename(&file);
  if (rc != 0)
    return rc;
  rc = setup_utf8();
  int stricken = 0;
  if (rc == 0 && bufflag != 0) {
    sec_buffer_s image{0, nullptr};
    rc = sec__read_file_to_memory(file, -1, &image);
    if (rc == 0) {
      rc = sec__conv_thlmem_to_list(&image, list, sortflag, &stricken);
      sec__safe_free(image.value, static_cast<std::size_t>(image.length));
    }
  } else if (rc == 0) {
    int fd = -1;
    rc = open_and_lock(file, false, &fd, kFunc);
    if (rc == 0) {
      rc = sec__conv_thl_to_list(fd, list, sortflag, &stricken);
      sec__unlock_file(fd, kFunc);
      sec__close_file(&fd);
    }
  }
  sec__safe_free(file, kNameBlock);
  return rc;
}

// Contradictory options are refused before *list is touched; after that its old value is
// overwritten without being released. With no option bits the list is unsorted and read record by
// record.
kz_int32_t sec_get_thl_list_opts(sec_thlist_s **list, int opts) {
  static const char *kFunc = "sec_get_thl_list_opts";
  if (list == nullptr)
    return err_param(kBadArg, kFunc, 1, 0);
  if ((opts & kListUnsorted) != 0 && (opts & kListSorted) != 0)
    return err_param(kBadArg, kFunc, 2, static_cast<std::uint32_t>(opts));
  if ((opts & kListByRecord) != 0 && (opts & kListInMemory) != 0)
    return err_param(kBadArg, kFunc, 2, static_cast<std::uint32_t>(opts));
  *list = nullptr;
  return sec__get_thl_list(list, (opts & kListSorted) != 0 ? 1 : 0, (opts & kListInMemory) != 0 ? 1 : 0);
}

kz_int32_t sec_get_thl_list(sec_thlist_s **list) { return sec_get_thl_list_opts(list, kListSorted | kListInMemory); }

kz_int32_t sec_rec_thl_list(sec_thlist_s *list) {
  if (list == nullptr)
    return err_param(kBadArg, "sec_rec_thl_list", 1, 0);
  // Elements are stored one at a time, each under its own lock, so a failure leaves the earlier
  // ones in the file. Of two elements with the same name the later wins, because it replaces the
  // record the earlier one stored.
  for (sec_thlist_s *e = list; e != nullptr; e = e->stl_next) {
    sec_thl_entry_s *rec = nullptr;
    int rc = sec__create_thl_entry(e->stl_hostname, e->stl_id, &rec);
    if (rc != 0)
      return rc;
    // fdatasync works on the whole file, so asking for it with the last element also covers the
    // writes before it.
    std::uint32_t opts = kThlStore | (e->stl_next == nullptr ? kThlSync : 0);
    rc = sec__modify_thl(e->stl_hostname, rec, opts);
    // rec is in file order, hence load_be32; the size is read before the call frees the block.
    sec__safe_free(rec, load_be32(&rec->thl_recsize));
    if (rc != 0)
      return rc;
  }
  return 0;
}

// Compares the file's modification time with *timestamp and moves *timestamp up to it when the
// file is newer. With 100 passed in and a file time of 105 it gives 1 and 105; a repeat with 105
// gives 0. If stat fails, neither output changes.
kz_int32_t sec_is_thl_modified(time_t *timestamp, int *modified) {
  static const char *kFunc = "sec_is_thl_modified";
  if (timestamp == nullptr)
    return err_param(kBadArg, kFunc, 1, 0);
  if (modified == nullptr)
    return err_param(kBadArg, kFunc, 2, 0);
  // A file's time can run a second ahead of time() (the kernel stamps files
  // from another clock), so a time this function gave back is never refused.
  if (*timestamp != 0 && *timestamp > time(nullptr) + 1)
    return err_param(kBadArg, kFunc, 1, static_cast<std::uint64_t>(*timestamp));
  char *file = nullptr;
  int rc = sec__get_thl_filename(&file);
  if (rc != 0)
    return rc;
  struct stat st;
  if (stat(file, &st) != 0) {
    rc = err_from_errno(errno, file, "stat", kFunc);
  } else if (st.st_mtime > *timestamp) {
    *modified = 1;
    *timestamp = st.st_mtime;
  } else {
    *modified = 0;
  }
  sec__safe_free(file, kNameBlock);
  return rc;
}

kz_int32_t sec_collapse_thl(void) {
  static const char *kFunc = "sec_collapse_thl";
  int rc = setup_utf8();
  if (rc != 0)
    return rc;
  char *file = nullptr;
  rc = sec__get_thl_filename(&file);
  if (rc != 0)
    return rc;
  std::string list_name(file);
  sec__safe_free(file, kNameBlock);
  std::string work_name = list_name + ".col";

  rc = sec__test_file(list_name.c_str());
  if (rc != 0)
    return rc;
  int writers = -1;
  rc = lock_writers(list_name.c_str(), &writers, kFunc);
  if (rc != 0)
    return rc;
  // The mode is changed under the writers lock and restored before that lock is given up;
  // otherwise it could drop back to 0444 while another writer is between its own chmod and open.
  rc = sec__change_file_perms(list_name.c_str(), kModeChanging);
  if (rc != 0) {
    unlock_writers(&writers, kFunc);
    return rc;
  }
  int fd = -1;
  rc = open_and_lock(list_name.c_str(), true, &fd, kFunc);
  if (rc != 0) {
    (void)chmod(list_name.c_str(), kModeAtRest);
    unlock_writers(&writers, kFunc);
    return rc;
  }

  int work = -1;
  bool work_made = false;
  sec_thlist_s *live = nullptr;
  sec_buffer_s image{0, nullptr};
  int stricken = 0;

  rc = sec__test_filesys_space(list_name.c_str(), fd, 0, 2);
  if (rc == 0)
    rc = sec__read_file_to_memory(nullptr, fd, &image);
  if (rc == 0)
    rc = sec__conv_thlmem_to_list(&image, &live, 0, &stricken);
  // Without a dead record the file stays as it is, even if some slots are longer than their
  // contents.
  if (rc == 0 && stricken != 0) {
    rc = create_work_file(work_name, &work);
    work_made = rc == 0;
    // The unsorted list runs from the last record to the first, so walking it
    // from its tail keeps the file order (and with it which of two records of
    // one name is found first). Names are written as stored, already UTF-8.
    for (sec_thlist_s *e = thlist_tail(live); rc == 0 && e != nullptr; e = e->stl_prev) {
      const auto *tok = static_cast<const unsigned char *>(e->stl_id->value);
      std::size_t keylen = static_cast<std::size_t>(e->stl_id->length) - kTokenHeaderSize;
      std::size_t namelen = std::strlen(e->stl_hostname);
      // The new slot is cut to its contents: a 100-byte slot with an 11-byte name and a 32-byte
      // key becomes 28 + 11 + 1 + 32 = 72 bytes. What came out of a valid slot cannot outgrow the
      // limit, so null here means memory is short.
      sec_thl_entry_s *rec = thl_encode_record(e->stl_hostname, namelen, token_type(tok), tok + kTokenOffKey, keylen);
      if (rec == nullptr) {
        rc = err_nomem(kFunc, thl_record_size(namelen, keylen));
        break;
      }
      rc = sec__write_to_file(work_name.c_str(), work, rec, thl_record_size(namelen, keylen), kFunc);
      sec__safe_free(rec, thl_record_size(namelen, keylen));
    }
    struct stat old {};
    if (rc == 0 && fstat(fd, &old) == 0)
      (void)!fchown(work, old.st_uid, old.st_gid);  // keep the list's owner
    if (rc == 0 && fchmod(work, kModeAtRest) != 0)
      rc = err_internal(kInternal, "fchmod", errno, kFunc);
    // The data has to be on disk before the rename; otherwise a crash could leave the list's name
    // on a file whose contents were never written.
    if (rc == 0 && fdatasync(work) != 0)
      rc = err_internal(kInternal, "fdatasync", errno, kFunc);
    if (rc == 0) {
      // The only step that changes the list: readers see the old file or the
      // new one, never a half-copied one. Copied back over the list in place,
      // a crash or a full disk part-way would leave a torn list, and every key
      // behind the tear would no longer be trusted.
      if (rename(work_name.c_str(), list_name.c_str()) != 0) {
        rc = err_internal(kCompactFailed, "rename", errno, kFunc);
      } else {
        // The work name is gone once the rename succeeds, so the cleanup must not unlink it. fd
        // now refers to the replaced file, and its lock no longer covers what the list name opens;
        // the writers lock, held to the end, still keeps sec__modify_thl out.
        work_made = false;
        sync_directory(list_name);
      }
    }
  }

  sec__release_thlist(live);
  if (image.value != nullptr)
    sec__safe_free(image.value, static_cast<std::size_t>(image.length));
  if (work >= 0)
    close(work);
  if (work_made)
    unlink(work_name.c_str());
  sec__unlock_file(fd, kFunc);
  sec__close_file(&fd);
  (void)chmod(list_name.c_str(), kModeAtRest);
  unlock_writers(&writers, kFunc);
  return rc;
}
