// trustlist: lists and changes the trusted host list of host-based
// authentication, then has the authentication daemon reload it.
//
//   trustlist { -a | -d | -l | -r | -s | -z } [-f file] [-n host] [-m method] [-p hex]
//
// The file names come from the daemon's configuration (or -f for the list);
// every change goes through the host authentication library, which owns the
// file format and its locks. Changes run in the order add, delete, seed,
// compact, stopping at the first failure; after any change the daemon is sent
// SIGHUP (through the subsystem controller), never after a listing alone.
#include <fcntl.h>
#include <getopt.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hostauth/file/utf8.h"
#include "hostauth/hostauth.h"
#include "platform/kz_cas/cas_config.h"
#include "seccmds/common/cmd_args.h"
#include "seccmds/common/hascmd_output.h"
#include "seccmds/common/host_key_method.h"
#include "seccmds/common/msg_printer.h"

namespace {

using seccmd::Catalog;

constexpr const char *kCmd = "trustlist";
constexpr const char *kDefaultThl = "/var/kz/cfg/kz_has.thl";

enum Msg : int {
  kMsgEntry = 331,
  kMsgListHeader = 333,
  kMsgRemoved = 334,
  kMsgAccess = 364,
  kMsgUnexpected = 367,
  kMsgLock = 368,
  kMsgMemory = 369,
  kMsgConfig = 370,
  kMsgRequired = 371,
  kMsgTwice = 372,
  kMsgNotFound = 373,
  kMsgConflict = 374,
  kMsgNeeds = 375,
  kMsgMethod = 376,
  kMsgBadOption = 378,
  kMsgTooLong = 379,
  kMsgNoLocalToken = 386,
  kMsgInterfaces = 388,
  kMsgCreated = 390,
  kMsgRemovedFile = 391,
  kMsgOddHex = 392,
  kMsgNoSpace = 393,
  kMsgUsage = 394,
  kMsgUnlink = 475,
  kMsgCompactFile = 476,
  kMsgCompacted = 477,
};

Catalog g_cat(seccmd::kzseclib_source());

const seccmd::MsgPrinter out(g_cat, seccmd::MsgStream::kStdout, seccmd::kFlushStdoutFirst | seccmd::kFlushAfter);
const seccmd::MsgPrinter err(g_cat, seccmd::MsgStream::kStderr, seccmd::kFlushNone);

int usage_error() {
  err(kMsgUsage);
  return 4;
}

void unexpected(const char *routine, int code, const char *caller) { err(kMsgUnexpected, routine, code, caller); }

int trustlist_verify_method(const std::string &name, kz_int32_t *type) {
  kz_int32_t t = seccmd::host_key_method_type(name);
  if (t == 0)
    return 4;
  *type = t;
  return 0;
}

int trustlist_create_thl(const std::string &file) {
  int fd = open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) {
    switch (errno) {
      case EEXIST: return 0;
      case ENOENT: case EACCES: case ENOTDIR: case ENOSPC: case EROFS: case ELOOP: return 21;
      default: return 23;
    }
  }
  close(fd);
  sec__change_file_perms(file.c_str(), 0444);
  return 0;
}

// Strikes the host out and stores it with the token (built from hex when
// token is null).
int trustlist_add_host(const std::string &host, sec_buffer_t token, const char *hex, kz_int32_t keytype,
                       const std::string &file) {
  static const char *kStep = "trustlist_add_host";
  sec_buffer_t built = nullptr;
  if (token == nullptr) {
    int rc = sec_set_host_token(hex, keytype, &built);
    if (rc != 0) {
      if (rc == 6) err(kMsgMemory);
      else if (rc == 31) err(kMsgOddHex, hex);
      else unexpected("sec_set_host_token", rc, kStep);
      return rc;
    }
    token = built;
  }
  bool created = false;
  int rc = sec_delete_host_token(host.c_str());
  if (rc == 21) {
    int t = sec__test_file(file.c_str());
    if (t == 21) {
      int c = trustlist_create_thl(file);
      if (c == 0) {
        out(kMsgCreated, file.c_str());
        created = true;
        rc = 0;
      } else {
        if (c == 21) err(kMsgConfig, file.c_str());
        else unexpected("trustlist_create_thl", c, kStep);
        rc = c;
      }
    } else {
      err(kMsgConfig, file.c_str());
      rc = 21;
    }
  } else if (rc != 0 && rc != 16) {
    if (rc == 4) { unexpected("sec_delete_host_token", rc, kStep); rc = 23; }
    else if (rc == 6 || rc == 26) err(kMsgMemory);
    else if (rc == 12) err(kMsgAccess);
    else if (rc == 30) err(kMsgLock);
    else unexpected("sec_delete_host_token", rc, kStep);
  } else {
    rc = 0;
  }
  if (rc != 0) {
    sec_release_host_token(&built);
    return rc;
  }
  rc = sec_store_host_token(host.c_str(), token);
  sec_release_host_token(&built);
  if (rc != 0) {
    if (rc == 4) { unexpected("sec_store_host_token", rc, kStep); rc = 23; }
    else if (rc == 6 || rc == 26) err(kMsgMemory);
    else if (rc == 12) err(kMsgAccess);
    else if (rc == 21) err(kMsgNoSpace, file.c_str());
    else if (rc == 30) err(kMsgLock);
    else unexpected("sec_store_host_token", rc, kStep);
    if (created && unlink(file.c_str()) == 0)
      out(kMsgRemovedFile, file.c_str());
  }
  return rc;
}

int trustlist_delete_host(const std::string &host, const std::string &file) {
  int rc = sec_delete_host_token(host.c_str());
  switch (rc) {
    case 0: out(kMsgRemoved, host.c_str()); break;
    case 4: unexpected("sec_delete_host_token", rc, "trustlist_delete_host"); rc = 23; break;
    case 6: case 26: err(kMsgMemory); break;
    case 12: err(kMsgAccess); break;
    case 16: err(kMsgNotFound, host.c_str()); break;
    case 21: err(kMsgConfig, file.c_str()); break;
    case 30: err(kMsgLock); break;
    default: unexpected("sec_delete_host_token", rc, "trustlist_delete_host"); break;
  }
  return rc;
}

int trustlist_populate(const std::string &file) {
  static const char *kStep = "trustlist_populate";
  sec_buffer_t pub = nullptr;
  int rc = sec_get_localhost_token(2, &pub);
  if (rc != 0) {
    if (rc == 12 || rc == 21) err(kMsgNoLocalToken);
    else unexpected("sec_get_localhost_token", rc, kStep);
    return rc;
  }
  sec_locid_s *list = nullptr;
  rc = sec_get_locid_list(&list, 0);
  if (rc != 0 || list == nullptr) {
    if (rc == 6) err(kMsgMemory);
    else if (rc == 10 || rc == 0) err(kMsgInterfaces);
    else unexpected("sec_get_locid_list", rc, kStep);
    if (rc == 0) rc = 10;
    sec_release_host_token(&pub);
    return rc;
  }
  for (sec_locid_s *id = list; id != nullptr && rc == 0; id = id->sls_next)
    rc = trustlist_add_host(id->sls_name, pub, nullptr, 0, file);
  sec_release_locid_list(list);
  sec_release_host_token(&pub);
  return rc;
}

int trustlist_compress_thl(const std::string &file) {
  int rc = sec_collapse_thl();
  switch (rc) {
    case 0: out(kMsgCompacted, file.c_str()); break;
    case 6: case 26: err(kMsgMemory); break;
    case 12: err(kMsgAccess); break;
    case 30: err(kMsgLock); break;
    case 37: err(kMsgCompactFile, file.c_str()); break;
    case 21: err(kMsgConfig, file.c_str()); break;
    default: unexpected("sec_collapse_thl", rc, "trustlist_compress_thl"); break;
  }
  return rc;
}

int trustlist_print_host_token(const sec_thlist_s *entry) {
  static const char *kStep = "trustlist_print_host_token";
  char *name = nullptr;
  std::size_t namelen = 0;
  int rc = sec__conv_utf8_to_str(entry->stl_hostname, std::strlen(entry->stl_hostname) + 1, &name, &namelen);
  if (rc != 0) {
    if (rc == 6 || rc == 26) { err(kMsgMemory); return 6; }
    unexpected("sec__conv_utf8_to_str", rc, kStep);
    return rc;
  }
  char *hex = nullptr, *method = nullptr;
  rc = sec_print_host_token(entry->stl_id, &hex, &method);
  if (rc != 0) {
    if (rc == 4) { unexpected("sec_print_host_token", rc, kStep); rc = 23; }
    else if (rc == 6) err(kMsgMemory);
    else unexpected("sec_print_host_token", rc, kStep);
  } else {
    out(kMsgEntry, name, method, hex);
  }
  std::free(hex);
  std::free(method);
  sec__safe_free(name, namelen);
  return rc;
}

int trustlist_display_thl(const std::string &file) {
  static const char *kStep = "trustlist_display_thl";
  sec_thlist_s *list = nullptr;
  int rc = sec_get_thl_list_opts(&list, 9);
  if (rc != 0) {
    switch (rc) {
      case 4: unexpected("sec_get_thl_list_opts", rc, kStep); rc = 23; break;
      case 6: err(kMsgMemory); break;
      case 12: err(kMsgAccess); break;
      case 21: err(kMsgConfig, file.c_str()); break;
      case 30: err(kMsgLock); break;
      default: unexpected("sec_get_thl_list_opts", rc, kStep); break;
    }
    return rc;
  }
  out(kMsgListHeader);
  for (const sec_thlist_s *e = list; e != nullptr && rc == 0; e = e->stl_next)
    rc = trustlist_print_host_token(e);
  sec_release_thl_list(list);
  return rc;
}

// Copies an option's argument: refused when empty, starting with '-' or too
// long (a cut path would name another file).
bool take_arg(const char *arg, std::string *to, const char *option) {
  if (arg == nullptr || arg[0] == '\0' || arg[0] == '-') {
    err(kMsgBadOption);
    return false;
  }
  if (!seccmd::copy_arg(arg, seccmd::kMaxPath, to)) {
    err(kMsgTooLong, option, static_cast<int>(seccmd::kMaxPath));
    return false;
  }
  return true;
}

int run(int argc, char **argv) {
  if (argc < 2) {
    err(kMsgRequired);
    return usage_error();
  }
  bool add = false, del = false, list = false, seed = false, remove = false, compress = false;
  bool f_given = false, m_given = false, n_given = false, p_given = false;
  std::string thlfile, host, method, hex;
  int errors = 0;
  auto twice = [&](bool already, const char *name) {
    if (already) {
      err(kMsgTwice, name);
      errors++;
    }
    return already;
  };
  opterr = 0;
  int c;
  while ((c = getopt(argc, argv, "adf:hlm:n:p:rsz")) != -1) {
    switch (c) {
      case 'a': if (!twice(add, "-a")) add = true; break;
      case 'd': if (!twice(del, "-d")) del = true; break;
      case 'l': if (!twice(list, "-l")) list = true; break;
      case 'r': if (!twice(remove, "-r")) remove = true; break;
      case 's': if (!twice(seed, "-s")) seed = true; break;
      case 'z': if (!twice(compress, "-z")) compress = true; break;
      case 'f':
        if (!twice(f_given, "-f")) { f_given = true; if (!take_arg(optarg, &thlfile, "-f")) errors++; }
        break;
      case 'm':
        if (!twice(m_given, "-m")) { m_given = true; if (!take_arg(optarg, &method, "-m")) errors++; }
        break;
      case 'n':
        if (!twice(n_given, "-n")) { n_given = true; if (!take_arg(optarg, &host, "-n")) errors++; }
        break;
      case 'p':
        if (!twice(p_given, "-p")) { p_given = true; hex = optarg ? optarg : ""; }
        break;
      case 'h':
        out(kMsgUsage);
        return 0;
      default:
        err(kMsgBadOption);
        errors++;
        break;
    }
  }
  if (errors > 0)
    return usage_error();
  if (!add && !del && !list && !remove && !seed && !compress) {
    err(kMsgRequired);
    return usage_error();
  }
  struct Conflict {
    bool holds;
    const char *a, *b;
  } conflicts[] = {
      {remove && compress, "-r", "-z"}, {remove && add, "-a", "-r"},  {remove && del, "-r", "-d"},
      {remove && list, "-r", "-l"},     {remove && n_given, "-r", "-n"}, {remove && seed, "-r", "-s"},
      {add && del, "-a", "-d"},         {del && seed, "-d", "-s"},     {add && seed, "-a", "-s"},
  };
  for (const Conflict &k : conflicts)
    if (k.holds) {
      err(kMsgConflict, k.a, k.b);
      return usage_error();
    }
  struct Need {
    bool missing;
    const char *needed, *given;
  } needs[] = {
      {del && !n_given, "-n", "-d"},
      {add && !n_given, "-n", "-a"},
      {add && !m_given, "-m", "-a"},
      {add && hex.empty(), "-p", "-a"},
  };
  for (const Need &k : needs)
    if (k.missing) {
      err(kMsgNeeds, k.needed, k.given);
      return usage_error();
    }
  kz_int32_t keytype = 0;
  if (add && trustlist_verify_method(method, &keytype) != 0) {
    err(kMsgMethod, method.c_str());
    return usage_error();
  }
  cas__hba_private_key_fname[0] = cas__hba_public_key_fname[0] = cas__hba_trusted_host_list_fname[0] = '\0';
  (void)casd__read_cfg();
  std::string file;
  int rc = 0;
  if (cas__hba_private_key_fname[0] != '\0')
    rc = seccmd::set_file_env("DIZUR_TESTING_PVTK_FILE", cas__hba_private_key_fname);
  if (rc == 0 && cas__hba_public_key_fname[0] != '\0')
    rc = seccmd::set_file_env("DIZUR_TESTING_PUBK_FILE", cas__hba_public_key_fname);
  if (rc == 0) {
    if (f_given) {
      file = thlfile;
      rc = seccmd::set_file_env("DIZUR_TESTING_THL_FILE", file);
    } else if (cas__hba_trusted_host_list_fname[0] != '\0') {
      file = cas__hba_trusted_host_list_fname;
      rc = seccmd::set_file_env("DIZUR_TESTING_THL_FILE", file);
    } else {
      file = kDefaultThl;
    }
  }
  if (rc != 0) {
    err(kMsgMemory);
    return 6;
  }

  bool changed = false;
  if (add) {
    rc = trustlist_add_host(host, nullptr, hex.c_str(), keytype, file);
    changed = changed || rc == 0;
  }
  if (rc == 0 && del) {
    rc = trustlist_delete_host(host, file);
    changed = changed || rc == 0;
  }
  if (rc == 0 && seed) {
    rc = trustlist_populate(file);
    changed = changed || rc == 0;
  }
  if (rc == 0 && compress) {
    rc = trustlist_compress_thl(file);
    changed = changed || rc == 0;
  }
  // A change made before a later step failed is in the file: the daemon
  // reloads it all the same, or a host just deleted would stay trusted.
  if (changed)
    sec_authsvc_refresh();
  if (rc != 0)
    return rc;
  if (list) {
    rc = trustlist_display_thl(file);
    if (rc != 0)
      return rc;
  }
  if (remove && unlink(file.c_str()) != 0) {
    err(kMsgUnlink, kCmd, file.c_str(), errno);
    return 21;
  }
  return 0;
}

}  // namespace

int main(int argc, char **argv) {
  seccmd::kzhas_cmd_open_msgcat(g_cat);
  int rc = run(argc, argv);
  g_cat.close();
  return rc;
}
