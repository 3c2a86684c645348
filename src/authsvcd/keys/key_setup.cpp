/*
 * Makes the host's key files and trusted host list ready for use and publishes the outcome as the
 * keys state, 1 for success and 2 for failure. The work runs in a detached thread, or in the
 * caller when no thread can be started. Key files come first, because the list is built from this
 * host's public token. For both, a test step looks at the files and answers 1 when they are to be
 * created, and a creation step follows. File names, key method and the ssh switch come from the
 * cas__hba_ globals. With ssh keys the two files are just tested, and the list is not touched.
 */
#include "authsvcd/keys/key_setup.h"

#include <fcntl.h>
#include <libgen.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "authsvcd/base/cas_globals.h"
#include "authsvcd/base/cas_thread.h"
#include "authsvcd/base/file_safety.h"
#include "authsvcd/base/threads.h"
#include "authsvcd/hba/client_identity.h"
#include "authsvcd/log/errlog.h"
#include "authsvcd/log/trace.h"
#include "authsvcd/server/request_queue.h"
#include "hostauth/cache/thl_cache.h"
#include "hostauth/file/file_utils.h"
#include "hostauth/keyfile/host_key_gen.h"
#include "hostauth/keyfile/host_keys.h"
#include "hostauth/locid/local_ids.h"
#include "hostauth/thl/thl_store.h"
#include "hostauth/thlist/thl_list.h"
#include "hostauth/thlist/thl_list_file.h"
#include "hostauth/token/host_token.h"
#include "platform/kz_cas/cas_config.h"
#include "platform/kz_cu/cu_error.h"
#include "platform/kz_cu/cu_time.h"
#include "proto/cas/cas_messages.h"
#include "proto/cas/items_codec.h"

using namespace cas;

namespace {

// Result of cas__test_has_thlfile for a list with a ".cir" marker beside it. It travels in the
// same int as 0, 1 and the failure statuses, so it must stay distinct from them; cas__setup_has
// answers it with a creation in recovery mode.
constexpr int kRecover = 41;

// Callers choose n to leave room for a suffix: a 5000-character name cut to 4091 and given ".cir"
// has 4095 characters. The name must not be null.
std::string cut(const char *name, std::size_t n) { return std::string(name).substr(0, n); }
// dirname may change its argument and return a pointer into it, so it works on a copy, and the
// result becomes a string of its own before that copy goes away. "/a/b/key" gives "/a/b", and a
// name without a slash gives ".".
std::string dir_of(const std::string &path) {
  std::string copy = path;
  return dirname(copy.data());
}

// Reports a bad argument passed between the daemon's own routines. Callers use it to turn a status
// 4 into 23, so that it surfaces as an internal error.
int arg_error(const char *routine) {
  FEB(ERRID_ARG_INT_ER, routine);
  return 23;
}

// A file that cannot be examined also gives 0, the same as a file of mode 0000. The mask keeps the
// set-id and sticky bits, so a mode with one of them differs from a plain 0400 or 0444.
mode_t mode_of(const char *path) {
  struct stat st {};
  return stat(path, &st) == 0 ? (st.st_mode & 07777) : 0;
}

// A different mode is traced and has no effect on the caller's result; refuse_unsafe is what turns
// a file down.
void trace_mode(const char *path, mode_t expected) {
  mode_t m = mode_of(path);
  if (m != expected && info_on()) tracef(kTraceInfo, "%s has mode %04o (expected %04o)", path, m, expected);
}

// The errno of a failed open or rename of a key file, as an entry and a code.
int open_rename_errcheck(const char *routine, const char *name, bool priv, int err) {
  const std::string dir = dir_of(name);
  // The entry names the file, while the message names its directory, where the cause of these
  // errors usually lies. ELOOP is among the path errors because O_NOFOLLOW yields it for a
  // symbolic link. An errno outside the three groups is treated as internal and is passed on in
  // the message.
  switch (err) {
    case ENOENT:
    case ENOTDIR:
    case EROFS:
    case ELOOP:
      if (priv)
        FEB(ERRID_KEYF_QDIR_ER, name);
      else
        FEB(ERRID_KEYF_PDIR_ER, name);
      return fail_logged(21, priv ? kMsgPrivateDir : kMsgPublicDir, dir.c_str());
    case EACCES:
      if (priv)
        FEB(ERRID_KEYF_QCREA_ER, name);
      else
        FEB(ERRID_KEYF_PCREA_ER, name);
      return fail_logged(21, priv ? kMsgPrivateCreate : kMsgPublicCreate, dir.c_str());
    case ENOSPC:
      if (priv)
        FEB(ERRID_KEYF_QSPC_ER, name);
      else
        FEB(ERRID_KEYF_PSPC_ER, name);
      return fail_logged(21, priv ? kMsgPrivateSpace : kMsgPublicSpace, dir.c_str());
    default:
      FEB(ERRID_CASD_INT_ER, routine);
      return fail_logged(23, kMsgDaemonInternal, "open", err, routine);
  }
}

// A new temporary key file: 0 with *fd; 1 when it exists already.
int open_keyfile(const char *name, bool priv, int *fd) {
  *fd = open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, priv ? 0600 : 0644);
  if (*fd >= 0) return 0;
  // O_EXCL refuses a name that exists, even as a symbolic link. This case is handed back without
  // an entry, unlike the other errors.
  if (errno == EEXIST) return 1;
  return open_rename_errcheck("cas__open_has_keyfile", name, priv, errno);
}

// One key file test: 0 present, 21 missing, or a failure with its entry.
int test_keyfile(const char *name, mode_t expected, const char *routine) {
  int rc = sec__test_file(name);
  switch (rc) {
    case 0:
      trace_mode(name, expected);
      return 0;
    case 6:
      FEB(ERRID_KEYF_STAT_ER, name, "sec__test_file", 6);
      return fail_logged(21, kMsgStatResources);
    case 12:
      FEB(ERRID_KEYF_ACC_ER, name);
      return fail_logged(21, kMsgKeyFilesAccess, dir_of(name).c_str());
    case 23:
      return arg_error(routine);
    default:
      return 21;
  }
}

// On success the caller owns both tokens and releases them with sec_release_host_token. A key
// method other than the two accepted ones is refused before anything is generated.
int gen_keys(sec_buffer_t *pvt, sec_buffer_t *pub) {
  if (cas__hba_key_generation_method != kKeyTypeRsa512 && cas__hba_key_generation_method != kKeyTypeRsa1024)
    return fail(4, kMsgKeyMethod, static_cast<unsigned>(cas__hba_key_generation_method));
  int rc = sec_generate_rsa_localhost_token(cas__hba_key_generation_method, pvt, pub);
  switch (rc) {
    case 0:
      return 0;
    case 4:
      return arg_error("cas__hba_gen_keys");
    case 6:
      FEB(ERRID_HID_MEM_ERR, "cas__hba_gen_keys");
      return 6;
    default:
      FEB(ERRID_CASD_INT_ER, "cas__hba_gen_keys");
      return 23;
  }
}

// Results of unlink are ignored, so names that do not exist may be passed. The calls can overwrite
// errno, so a caller that needs it must save it first.
void remove_files(std::initializer_list<const char *> names) {
  for (const char *n : names) unlink(n);
}

// The local host's token; failures with their entries.
int local_public_token(sec_buffer_t *token, bool *keep_list) {
  *keep_list = false;
  // keep_list tells cas__create_init_hba_thlfile whether the list file stays after a failure. It
  // becomes true for status 6 alone; after the other failures the file is removed. Statuses
  // without a case below are returned without an entry.
  int rc = sec_get_localhost_token(2, token);
  switch (rc) {
    case 0:
      return 0;
    case 4:
      FEB(ERRID_ARG_INT_ER, "sec_get_localhost_token");
      return 4;
    case 12:
      FEB(ERRID_KEYF_ACC_ER, cas__hba_public_key_fname);
      break;
    case 21:
      FEB(ERRID_KEYF_CFG_ER, cas__hba_public_key_fname);
      break;
    case 23:
      FEB(ERRID_CASD_INT_ER, "sec_get_localhost_token");
      break;
    case 26:
      FEB(ERRID_I18N_MEM_ERR, "sec_get_localhost_token");
      break;
    case 30:
      FEB(ERRID_KEYF_PLCK_ER, cas__hba_public_key_fname);
      break;
    case 6:
      FEB(ERRID_KEYF_STAT_ER, cas__hba_public_key_fname, "sec_get_localhost_token", 6);
      *keep_list = true;
      break;
    default:
      break;
  }
  return rc;
}

// This host's own names: the system's host name and its canonical form,
// which credentials of this host name it by even when no address of the host
// resolves back to them.
void add_own_names(hba_hostidlist *ids) {
  // The buffers are zeroed and their last byte is kept out of the calls, so a host name cut to 255
  // characters is still terminated.
  char name[256] = {}, canon[256] = {};
  std::int32_t n = sizeof canon - 1;
  // A name is added when the look-up answers 16, so one that is already found is not entered
  // again. The canonical form is looked up after the host name was added, which covers the case
  // that both are the same.
  if (gethostname(name, sizeof name - 1) == 0 && name[0] != '\0' &&
      hba__find_host_in_list(name, HBA_C_IDV_TYPE_HOSTNAME, ids) == 16)
    hba__add_host_to_list(name, HBA_C_IDV_TYPE_HOSTNAME, ids);
  if (casd__get_clienthost(canon, &n) == 0 && canon[0] != '\0' &&
      hba__find_host_in_list(canon, HBA_C_IDV_TYPE_HOSTNAME, ids) == 16)
    hba__add_host_to_list(canon, HBA_C_IDV_TYPE_HOSTNAME, ids);
  // The names are an extra: a failed look-up here must not leave an error behind for a caller that
  // goes on.
  cu_set_no_error_1();
}

// Enters the same token under each name and address of this host, so that the key is found
// whichever of them is used.
int record_thl_entries(sec_buffer_t token) {
  hba_hostidlist ids{};
  int rc = hba__get_localhost_idlist(kLocalNames | kLocalAddresses, &ids);
  if (rc != 0) return rc == 4 ? arg_error("cas__record_hba_thl_entry") : rc;
  add_own_names(&ids);
  sec_thlist_s *list = nullptr;
  // The list is built in memory first, and the loop stops at the first failure. It is recorded
  // after all the additions succeeded, so a partly built list is not written. With no usable name
  // the list stays null and nothing is recorded.
  for (std::uint32_t i = 0; i < ids.hil_count && rc == 0; i++)
    if (ids.hil_entries[i].hid_name != nullptr && ids.hil_entries[i].hid_name[0] != '\0')
      rc = sec_add_host_token_to_list(ids.hil_entries[i].hid_name, token, &list);
  if (rc == 0 && list != nullptr) rc = sec_rec_thl_list(list);
  sec_release_thl_list(list);
  cas__release_hostidlist(&ids, 0);
  return rc == 4 ? arg_error("cas__record_hba_thl_entry") : rc;
}

// Refuses a file others could read (the private key) or write (the list),
// where a mode other than 0400 or 0444 would only be traced: a private key
// others can read is no secret, and a list others can write lets them make
// any host trusted.
int refuse_unsafe(const char *path, mode_t forbidden) {
  // The forbidden mask also selects the entry: kThlForbidden stands for the list, and any other
  // mask is reported as a key file.
  int rc = check_file_safety(path, forbidden);
  if (rc != 0) {
    if (forbidden == kThlForbidden)
      FEB(ERRID_THL_ACC_ER, path);
    else
      FEB(ERRID_KEYF_ACC_ER, path);
    trace_error("security file refused", rc);
  }
  return rc;
}

}  // namespace

// A missing file is a failure here, reported like one without access, because ssh keys are not
// created by this set-up.
int cas__test_ssh_keyfiles(const char *keyfile) {
  if (keyfile == nullptr) return fail(4, kMsgDaemonParam, "cas__test_ssh_keyfiles", 1, 0u);
  const std::string name = cut(keyfile, 4095);
  int rc = sec__test_file(name.c_str());
  switch (rc) {
    case 0:
      return 0;
    case 6:
      FEB(ERRID_KEYF_STAT_ER, name.c_str(), "sec__test_file", 6);
      return fail_logged(21, kMsgStatResources);
    case 12:
    case 21:
      FEB(ERRID_KEYF_ACC_ER, name.c_str());
      return fail_logged(21, kMsgKeyFilesAccess, dir_of(name).c_str());
    case 23:
      FEB(ERRID_CASD_INT_ER, "cas__test_ssh_keyfiles");
      return 23;
    default:
      return rc;
  }
}

// Returns 0 when both key files can be used, 1 when the caller is to create a new pair, else a
// failure. The answer depends on which of the private, public and temporary public files are
// missing.
int cas__test_hba_keyfiles(const char *private_file, const char *public_file, const char *private_tmp,
                           const char *public_tmp) {
  const char *const args[] = {private_file, public_file, private_tmp, public_tmp};
  for (int i = 0; i < 4; i++)
    if (args[i] == nullptr) return fail(4, kMsgDaemonParam, "cas__test_hba_keyfiles", i + 1, 0u);
  int prv = test_keyfile(private_file, 0400, "cas__test_hba_keyfiles");
  if (prv != 0 && prv != 21) return prv;
  int pub = test_keyfile(public_file, 0444, "cas__test_hba_keyfiles");
  if (pub != 0 && pub != 21) return pub;
  // The temporary files are normally absent, so of their results just 23 ends the test.
  int ptmp = sec__test_file(private_tmp);
  if (ptmp == 23) return arg_error("cas__test_hba_keyfiles");
  if (ptmp == 0) trace_mode(private_tmp, 0400);
  int utmp = sec__test_file(public_tmp);
  if (utmp == 23) return arg_error("cas__test_hba_keyfiles");
  if (utmp == 0) trace_mode(public_tmp, 0444);
  // Missing means exactly 21. A temporary public file with another status, such as 12, counts as
  // present in the decision below.
  const bool prv_missing = prv == 21, pub_missing = pub == 21, utmp_missing = utmp == 21;
  // A first start finds files missing, which is no error at this point, so what the tests left is
  // cleared before the decision.
  cu_set_no_error_1();
  if (prv_missing && pub_missing) {
    remove_files({private_tmp, public_tmp});
    return 1;
  }
  // A public key without its private key is reported and not replaced. Once the public file is
  // gone too, the next start takes the branch above and makes a new pair.
  if (prv_missing) {
    FEB(ERRID_KEYF_CFG_ER, private_file);
    return fail_logged(21, kMsgNoPrivateKey, private_file);
  }
  if (pub_missing && utmp_missing) {
    FEB(ERRID_KEYF_CFG_ER, public_file);
    return fail_logged(21, kMsgNoPublicKey, public_file);
  }
  // Creation renames the private file first, so a private key in place with the public key still
  // under its temporary name shows a stop between the two.
  if (pub_missing) {
    // An earlier creation stopped between its two renames: make a new pair.
    remove_files({private_file, public_tmp});
    return 1;
  }
  return 0;
}

// Writes the pair under temporary names and renames both when they are complete, so the final
// names do not show half-written files. After a failure from the opening of the files onwards, the
// final names are removed, so the next start finds no pair and begins again.
int cas__create_init_hba_keyfiles(const char *private_file, const char *public_file) {
  if (private_file == nullptr) return fail(4, kMsgDaemonParam, "cas__create_init_hba_keyfiles", 1, 0u);
  if (public_file == nullptr) return fail(4, kMsgDaemonParam, "cas__create_init_hba_keyfiles", 2, 0u);
  const std::string ptmp = cut(private_file, 4092) + ".tmp", utmp = cut(public_file, 4092) + ".tmp";
  // open_keyfile refuses existing names, so what an earlier attempt left must go first.
  remove_files({ptmp.c_str(), utmp.c_str()});
  sec_buffer_t pvt = nullptr, pub = nullptr;
  int rc = gen_keys(&pvt, &pub);
  if (rc != 0) return rc == 4 ? arg_error("cas__create_init_hba_keyfiles") : rc;
  // -1 marks a file that is not open. The clean-up below relies on it, which is why pfd is set
  // back after the early close.
  int pfd = -1, ufd = -1;
  rc = open_keyfile(ptmp.c_str(), true, &pfd);
  if (rc == 0) {
    rc = open_keyfile(utmp.c_str(), false, &ufd);
    if (rc != 0) {
      close(pfd);
      pfd = -1;
      // The temporary files stay (the next creation removes them first).
      remove_files({private_file});
    }
  }
  if (rc == 0) {
    int l1 = sec__writelock_file(pfd, "cas__create_init_hba_keyfiles");
    // The public file's lock is tried after the private one is held. l2 stays 0 otherwise, so l1
    // alone tells which file the failure belongs to.
    int l2 = l1 == 0 ? sec__writelock_file(ufd, "cas__create_init_hba_keyfiles") : 0;
    if (l1 != 0 || l2 != 0) {
      int which = l1 != 0 ? l1 : l2;
      if (which == 30) {
        if (l1 != 0)
          FEB(ERRID_KEYF_QLCK_ER, ptmp.c_str());
        else
          FEB(ERRID_KEYF_PLCK_ER, utmp.c_str());
      } else {
        FEB(ERRID_CASD_INT_ER, "cas__create_init_hba_keyfiles");
      }
      rc = which;
    }
  }
  if (rc == 0) {
    int w = sec__record_hostid_token(pvt, ptmp.c_str(), pfd);
    // Remembers which file was being written: still true if the private key failed, false once the
    // public key was tried. The entry and message below are chosen by it.
    bool priv = true;
    if (w == 0) {
      w = sec__record_hostid_token(pub, utmp.c_str(), ufd);
      priv = false;
    }
    if (w == 21) {
      if (priv)
        FEB(ERRID_KEYF_QSPC_ER, ptmp.c_str());
      else
        FEB(ERRID_KEYF_PSPC_ER, utmp.c_str());
      rc = fail_logged(21, priv ? kMsgPrivateSpace : kMsgPublicSpace, dir_of(priv ? ptmp : utmp).c_str());
    } else if (w != 0) {
      FEB(ERRID_CASD_INT_ER, "cas__record_hba_keys");
      rc = 23;
    }
  }
  // From here the steps run on success and failure alike: tokens released, then files unlocked and
  // closed, all before the renames.
  sec_release_host_token(&pvt);
  sec_release_host_token(&pub);
  if (pfd >= 0) {
    sec__unlock_file(pfd, "cas__create_init_hba_keyfiles");
    close(pfd);
  }
  if (ufd >= 0) {
    sec__unlock_file(ufd, "cas__create_init_hba_keyfiles");
    close(ufd);
  }
  if (rc != 0) {
    remove_files({private_file, public_file});
    return rc;
  }
  // The files were opened with owner write permission for the writing. Their final modes are set
  // before the renames, so the keys do not appear under their final names with a wider mode. chmod
  // also sets the exact mode whatever the umask took away.
  chmod(ptmp.c_str(), 0400);
  chmod(utmp.c_str(), 0444);
  // errno is saved right after each rename, since the next call may overwrite it. The second
  // rename is tried even when the first failed, so both problems get reported.
  int r1 = rename(ptmp.c_str(), private_file) == 0 ? 0 : errno;
  int r2 = rename(utmp.c_str(), public_file) == 0 ? 0 : errno;
  if (r1 != 0 || r2 != 0) {
    // Each failed rename has its entry; the private key's failure is the result
    // when both failed.
    const int priv_rc = r1 != 0 ? open_rename_errcheck("cas__rename_has_keyfile", private_file, true, r1) : 0;
    const int pub_rc = r2 != 0 ? open_rename_errcheck("cas__rename_has_keyfile", public_file, false, r2) : 0;
    rc = priv_rc != 0 ? priv_rc : pub_rc;
    // One renamed file without the other would be taken for a damaged pair at the next start, so
    // all four names are cleared.
    remove_files({ptmp.c_str(), utmp.c_str(), private_file, public_file});
    return rc;
  }
  if (info_on()) tracef(kTraceInfo, "host keys created: %s, %s", private_file, public_file);
  return 0;
}

// Returns 0 when the list is there, 1 when it is to be created, kRecover when it is to be rebuilt,
// else a failure.
int cas__test_has_thlfile(const char *thl) {
  if (thl == nullptr) return fail(4, kMsgDaemonParam, "cas__test_has_thlfile", 1, 0u);
  const std::string name = cut(thl, 4095);
  int rc = sec__test_file(name.c_str());
  switch (rc) {
    case 21:
      return 1;
    case 12:
      FEB(ERRID_THL_ACC_ER, name.c_str());
      return fail_logged(21, kMsgThlAccess, dir_of(name).c_str());
    case 23:
      FEB(ERRID_CASD_INT_ER, "cas__test_has_thlfile");
      return 23;
    case 0:
      break;
    default:
      trace_error("cas__test_has_thlfile", rc);
      return rc;
  }
  // An empty list is traced and accepted, and the error the size test may have left is cleared.
  std::uint64_t size = 0;
  if (sec__test_file_and_size(name.c_str(), &size) == 21 && info_on()) tracef(kTraceInfo, "%s is empty", name.c_str());
  cu_set_no_error_1();
  trace_mode(name.c_str(), 0444);
  const std::string marker = cut(thl, 4091) + ".cir";
  rc = sec__test_file(marker.c_str());
  switch (rc) {
    // No marker is the normal case, so its status is cleared and the list is used as it is.
    case 21:
      cu_set_no_error_1();
      if (info_on()) tracef(kTraceInfo, "no recovery marker %s", marker.c_str());
      return 0;
    case 0:
      if (info_on()) tracef(kTraceInfo, "recovery marker %s found", marker.c_str());
      return kRecover;
    case 12:
      FEB(ERRID_THL_ACC_ER, marker.c_str());
      return fail_logged(21, kMsgThlAccess, dir_of(marker).c_str());
    case 23:
      FEB(ERRID_CASD_INT_ER, "cas__test_has_thlfile_recov");
      return 23;
    default:
      return rc;
  }
}

namespace {

// The list opened (created in normal mode, reused in recovery mode) and closed
// again at mode 0444: 0, 1 (it exists, normal mode), 21 or 23.
int open_has_thlfile(const std::string &name, int recover) {
  // Without recovery, O_EXCL makes an existing list come back as 1, untouched. With recovery the
  // existing file is opened, or created if it has gone. O_TRUNC is not set, so opening leaves the
  // old contents in place.
  int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC | (recover ? 0 : O_EXCL);
  int fd = open(name.c_str(), flags, 0644);
  if (fd < 0) {
    // Saved at once, because building the directory name may change errno.
    const int err = errno;
    const std::string dir = dir_of(name);
    switch (err) {
      case EEXIST:
        return 1;
      case ENOENT:
      case ENOTDIR:
      case EROFS:
      case ELOOP:
        FEB(ERRID_THL_DIR_ER, name.c_str());
        return fail_logged(21, kMsgThlDir, dir.c_str());
      case EACCES:
        FEB(ERRID_THL_CREAT_ER, name.c_str());
        return fail_logged(21, kMsgThlCreate, dir.c_str());
      case ENOSPC:
        FEB(ERRID_THL_SPC_ER, name.c_str());
        return fail_logged(21, kMsgThlSpace, dir.c_str());
      default:
        FEB(ERRID_CASD_INT_ER, "cas__open_has_thlfile");
        return fail_logged(23, kMsgDaemonInternal, "open", err, "cas__open_has_thlfile");
    }
  }
  // The descriptor is not needed further: the open showed that the file can be created or written,
  // and the entries are recorded later through the list routines.
  close(fd);
  return 0;
}

}  // namespace

int cas__create_init_hba_thlfile(const char *thl, int recover) {
  if (thl == nullptr) return fail(4, kMsgDaemonParam, "cas__create_init_hba_thlfile", 1, 0u);
  if (recover < 0 || recover > 1) {
    fail(4, kMsgDaemonParam, "cas__open_has_thlfile", 2, static_cast<unsigned>(recover));
    return arg_error("cas__create_init_hba_thlfile");
  }
  const std::string name = cut(thl, 4095);
  int orc = open_has_thlfile(name, recover);
  // The list may have appeared since the caller's test; it is left as it is.
  if (orc == 1) return 1;
  if (orc != 0) {
    if (orc == 21)
      trace_error(("trusted host list " + name).c_str(), orc);
    else
      trace_error("cas__open_has_thlfile", orc);
    return orc;
  }
  // The file was created with 0644 at most, and the owner's write permission is dropped here.
  sec__change_file_perms(name.c_str(), 0444);
  sec_buffer_t token = nullptr;
  bool keep = false;
  // Reads the public key that the key step put in place, so this function must run after it.
  int rc = local_public_token(&token, &keep);
  if (rc != 0) {
    if (!keep) unlink(name.c_str());
    return rc == 4 ? 23 : rc;
  }
  rc = record_thl_entries(token);
  sec_release_host_token(&token);
  // A list without this host's entries is removed, so the next start finds none and creates it
  // again.
  if (rc != 0) {
    unlink(name.c_str());
    return rc;
  }
  if (info_on()) tracef(kTraceInfo, "trusted host list %s %s", name.c_str(), recover ? "recovered" : "created");
  return 0;
}

// Compares this host's public key with the one listed under hostname. A name that is not listed,
// or is listed with another key, still gives 0; a null name or an unobtainable local token gives a
// failure.
int cas__test_thlfile_key(const char *hostname) {
  if (hostname == nullptr) return fail(4, kMsgDaemonParam, "cas__test_thlfile_key", 1, 0u);
  sec_buffer_t local = nullptr, listed = nullptr;
  bool keep = false;
  int rc = local_public_token(&local, &keep);
  if (rc != 0) return rc;
  rc = sec_get_host_token(hostname, &listed);
  if (rc != 0 || listed == nullptr) {
    if (info_detail()) tracef(kTraceInfo, "%s is not in the trusted host list (%d)", hostname, rc);
    cu_set_no_error_1();
  } else if (!hostauth::same_token(local, listed)) {
    // Only reported: the daemon still serves the other names.
    FEB(ERRID_THL_KEY_ER, cas__hba_trusted_host_list_fname, cas__hba_public_key_fname);
    fail(0, kMsgKeyMismatch, cas__hba_public_key_fname, cas__hba_trusted_host_list_fname);
    if (info_on()) tracef(kTraceInfo, "the trusted host list holds another key for %s", hostname);
  }
  sec_release_host_token(&local);
  sec_release_host_token(&listed);
  return 0;
}

// Tests each non-empty local name. As a differing key counts as 0, the loop goes on past it and
// ends early when the local token cannot be had.
int cas__check_host() {
  sec_locid_s *ids = nullptr;
  int rc = sec_get_locid_list(&ids, 0);
  if (rc != 0) {
    trace_error("sec_get_locid_list", rc);
    return rc;
  }
  for (sec_locid_s *e = ids; e != nullptr && rc == 0; e = e->sls_next)
    if (e->sls_name != nullptr && e->sls_name[0] != '\0') rc = cas__test_thlfile_key(e->sls_name);
  sec_release_locid_list(ids);
  return rc;
}

int cas__setup_has() {
  if (cas__hba_using_ssh_keys == 1) {
    int rc = cas__test_ssh_keyfiles(cas__hba_private_key_fname);
    if (rc == 0) rc = cas__test_ssh_keyfiles(cas__hba_public_key_fname);
    return rc == 4 ? arg_error("cas__setup_has") : rc;
  }
  // These names must be formed exactly as in cas__create_init_hba_keyfiles; otherwise the test
  // would not recognise what an interrupted creation left.
  const std::string ptmp = cut(cas__hba_private_key_fname, 4092) + ".tmp",
                    utmp = cut(cas__hba_public_key_fname, 4092) + ".tmp";
  int rc = cas__test_hba_keyfiles(cas__hba_private_key_fname, cas__hba_public_key_fname, ptmp.c_str(), utmp.c_str());
  if (rc == 1) rc = cas__create_init_hba_keyfiles(cas__hba_private_key_fname, cas__hba_public_key_fname);
  if (rc != 0) return rc == 4 ? arg_error("cas__setup_has") : rc;
  // Placed after the creation, so it covers a new private key as well as one found on disk.
  if ((rc = refuse_unsafe(cas__hba_private_key_fname, kPrivateKeyForbidden)) != 0) return rc;

  const std::string marker = cut(cas__hba_trusted_host_list_fname, 4091) + ".cir";
  rc = cas__test_has_thlfile(cas__hba_trusted_host_list_fname);
  if (rc == 1)
    rc = cas__create_init_hba_thlfile(cas__hba_trusted_host_list_fname, 0);
  else if (rc == kRecover)
    rc = cas__create_init_hba_thlfile(cas__hba_trusted_host_list_fname, 1);
  // The call is made for its entry; its result is not used.
  if (rc == 4) arg_error("cas__setup_has");
  // Failures of this step were reported by their entries; the checks below
  // still decide.
  if (info_on()) tracef(kTraceInfo, "recovery marker %s removed", marker.c_str());
  // Must follow the test of the list, which reads the marker. With the marker gone, the next start
  // treats the list as an ordinary one.
  unlink(marker.c_str());
  if ((rc = refuse_unsafe(cas__hba_trusted_host_list_fname, kThlForbidden)) != 0) return rc;

  // A failure to set up the cache gets an entry and does not stop the set-up: the result comes
  // from cas__check_host.
  rc = sec_init_thl_cache(cas__hba_thl_cache);
  if (rc == 6)
    FEB(ERRID_THL_MEM_ER);
  else if (rc == 12 || rc == 21)
    FEB(ERRID_THL_ACC_ER, cas__hba_trusted_host_list_fname);
  else if (rc != 0)
    FEB(ERRID_CASD_INT_ER, "cas__setup_has");
  return cas__check_host();
}

// Thread body, with no argument and no result: the outcome is handed over through
// cas__set_keys_state, which is called on failure too, so the state gets set either way.
void *cas__keyfile_checker(void *) {
  const std::uint64_t t0 = cu_get_ctr_1();
  int rc = cas__setup_has();
  const int perf = trace_level(kTracePerf);
  if (perf >= 1 && perf <= 3)
    tracef(kTracePerf, "key set-up took %llu counts, %s", static_cast<unsigned long long>(cu_get_ctr_1() - t0),
           elapsed_since(t0).c_str());
  if (rc != 0) trace_error("key set-up failed", rc);
  cas__set_keys_state(rc == 0 ? 1 : 2);
  keyfer_thread.state = CANCELLED;
  return nullptr;
}

// A return of 0 from the thread path means that the set-up was started, and its outcome comes
// later through the keys state. If the thread cannot be started, the same work is done here before
// returning, and its status is the result.
int cas__start_keyfer_thread() {
  pthread_t tid;
  int rc = start_detached(cas__keyfile_checker, nullptr, &tid);
  if (rc == 0) {
    keyfer_thread.tid = tid;
    keyfer_thread.state = ACTIVE;
    return 0;
  }
  fail(103, kMsgThread, "pthread_create", rc);
  int result = cas__setup_has();
  cas__set_keys_state(result == 0 ? 1 : 2);
  return result;
}
