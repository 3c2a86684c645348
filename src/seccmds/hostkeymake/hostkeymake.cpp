// hostkeymake: makes the local host's RSA key pair for host-based
// authentication and records it in the private and public key files that
// the authentication daemon reads; prints the local public key; lists the
// generation methods; removes both key files.
//
//   hostkeymake { -d | -h | -i | -n | -r } [-f] [-m method] [-p pubfile] [-q pvtfile]
//
// A key file is never readable by others while it is written: each new file
// is created beside the old one with mode 0600, written, forced to disk,
// given its mode at rest (0400 private, 0444 public) and renamed over the old
// one, so a reader sees the old key or the new one, never a part of either.
// New pairs are 1024-bit: 512-bit keys are too weak to be made any more
// (they are still read where they exist).
#include <getopt.h>
#include <libgen.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "hostauth/hostauth.h"
#include "platform/kz_cas/cas_config.h"
#include "seccmds/common/cmd_args.h"
#include "seccmds/common/hascmd_output.h"
#include "seccmds/common/host_key_method.h"
#include "seccmds/common/msg_printer.h"

namespace {

using seccmd::Catalog;

constexpr const char *kCmd = "hostkeymake";

enum Msg : int {
  kMsgUsage = 326,
  kMsgMethodsHead = 327,
  kMsgMethods = 328,
  kMsgDefaultMethod = 329,
  kMsgToken = 330,
  kMsgRequired = 345,
  kMsgTwice = 346,
  kMsgConflict = 347,
  kMsgBadOption = 348,
  kMsgMethod = 349,
  kMsgPvtExists = 350,   // + 1 for the public file, likewise below
  kMsgPvtAccess = 352,
  kMsgPvtNoSpace = 354,
  kMsgPvtConfig = 356,
  kMsgPvtLock = 358,
  kMsgUnexpected = 360,
  kMsgMemory = 361,
  kMsgPubConfig = 363,
  kMsgUnlink = 475,
  kMsgTooLong = 478,
  kMsgNotMadeAnyMore = 479,
  kMsgFromConfiguration = 486,
};

Catalog g_cat(seccmd::kzseclib_source());

const seccmd::MsgPrinter out(g_cat, seccmd::MsgStream::kStdout, seccmd::kFlushStdoutFirst | seccmd::kFlushAfter);
const seccmd::MsgPrinter err(g_cat, seccmd::MsgStream::kStderr, seccmd::kFlushNone);

std::string directory_of(const std::string &path) {
  std::string copy = path;
  return dirname(copy.data());
}

// The type of a method name, or 0.
kz_int32_t hostkeymake_verify_method(const std::string &name) { return seccmd::host_key_method_type(name); }

void hostkeymake_read_config(std::string *pvt, std::string *pub, std::string *method) {
  if (casd__read_cfg() == 0) {
    if (pvt->empty()) *pvt = cas__hba_private_key_fname;
    if (pub->empty()) *pub = cas__hba_public_key_fname;
    if (method->empty()) {
      if (const char *name = seccmd::host_key_method_name(cas__hba_key_generation_method)) *method = name;
    }
  } else {
    if (pvt->empty()) *pvt = "/var/kz/cfg/kz_has.qkf";
    if (pub->empty()) *pub = "/var/kz/cfg/kz_has.pkf";
    if (method->empty()) *method = "rsa1024";
  }
}

// Whether a key file may be (re)written: 0, or the code after its message.
// `which` is 0 for the private file, 1 for the public one.
int hostkeymake_check_keyfile(bool force, int which, const std::string &name) {
  int rc = sec__test_file(name.c_str());
  if (rc == 0) {
    if (!force) {
      err(kMsgPvtExists + which);
      return 4;
    }
    return 0;
  }
  if (rc == 12) {
    err(kMsgPvtAccess + which);
    return 12;
  }
  if (rc == 21) {
    std::string dir = directory_of(name);
    int d = sec__test_file(dir.c_str());
    if (d == 0)
      return 0;
    if (d == 12) {
      err(kMsgPvtAccess + which);
      return 12;
    }
    err(kMsgPvtConfig + which, dir.c_str());
    return 21;
  }
  err(kMsgUnexpected, "sec__test_file", rc, "hostkeymake_check_keyfile");
  return 23;
}

// Writes one key file in place of the old one (see the top of the file).
int hostkeymake_record_keyfile(int which, const std::string &name, sec_buffer_t token) {
  int rc = sec__replace_keyfile(name.c_str(), which == 0 ? 1 : 2, token);
  if (rc == 0)
    return 0;
  std::string dir = directory_of(name);
  switch (rc) {
    case 12: err(kMsgPvtAccess + which); return 12;
    case 30: err(kMsgPvtLock + which); return 30;
    case 6: err(kMsgMemory); return 6;
    case 21:
      if (sec__test_file(dir.c_str()) == 0) err(kMsgPvtNoSpace + which, dir.c_str());
      else err(kMsgPvtConfig + which, dir.c_str());
      return 21;
    default:
      err(kMsgUnexpected, "sec__replace_keyfile", rc, "hostkeymake_make_hostid_keys");
      return 23;
  }
}

int hostkeymake_gen_private_public_keys(kz_int32_t type, sec_buffer_t *pvt, sec_buffer_t *pub) {
  int rc = sec_generate_rsa_localhost_token(type, pvt, pub);
  if (rc == 0)
    return 0;
  if (rc == 4) {
    err(kMsgUnexpected, "hostkeymake_verify_method", type, "hostkeymake_gen_private_public_keys");
    return 23;
  }
  if (rc == 6) {
    err(kMsgMemory);
    return 6;
  }
  err(kMsgUnexpected, "sec_generate_rsa_localhost_token", rc, "hostkeymake_gen_private_public_keys");
  return 23;
}

// `configured`: the method came from the daemon's configuration file, not -m.
int hostkeymake_make_hostid_keys(bool force, const std::string &method, bool configured,
                                 const std::string &pvtfile, const std::string &pubfile) {
  kz_int32_t type = hostkeymake_verify_method(method);
  if (type != cas::kKeyTypeRsa1024) {
    err(kMsgMethod, method.c_str());
    if (type == cas::kKeyTypeRsa512) {  // read where it exists, never made
      if (configured)
        err(kMsgFromConfiguration, casd__get_cfg_fname());
      else
        err(kMsgNotMadeAnyMore);
    }
    return 4;
  }
  int rc = hostkeymake_check_keyfile(force, 0, pvtfile);
  if (rc == 0)
    rc = hostkeymake_check_keyfile(force, 1, pubfile);
  if (rc != 0)
    return rc;
  sec_buffer_t pvt = nullptr, pub = nullptr;
  rc = hostkeymake_gen_private_public_keys(type, &pvt, &pub);
  if (rc == 0) {
    rc = hostkeymake_record_keyfile(0, pvtfile, pvt);
    sec_release_host_token(&pvt);
    if (rc == 0)
      rc = hostkeymake_record_keyfile(1, pubfile, pub);
  }
  sec_release_host_token(&pvt);
  sec_release_host_token(&pub);
  return rc;
}

int hostkeymake_print_host_token(const std::string &pubfile) {
  if (seccmd::set_file_env("DIZUR_TESTING_PUBK_FILE", pubfile) != 0) {
    err(kMsgMemory);
    return 6;
  }
  char *hex = nullptr, *method = nullptr;
  int rc = sec_print_localhost_token(&hex, &method);
  switch (rc) {
    case 0: out(kMsgToken, hex, method); break;
    case 4:
      err(kMsgUnexpected, "sec_print_localhost_token", rc, "hostkeymake_print_host_token");
      rc = 23;
      break;
    case 6: err(kMsgMemory); break;
    case 12: err(kMsgPvtAccess + 1); break;
    case 21: err(kMsgPubConfig, pubfile.c_str()); break;
    case 30: err(kMsgPvtLock + 1); break;
    default: err(kMsgUnexpected, "sec_print_localhost_token", rc, "hostkeymake_print_host_token"); break;
  }
  std::free(hex);
  std::free(method);
  return rc;
}

int run(int argc, char **argv) {
  if (argc < 2) {
    err(kMsgRequired);
    err(kMsgUsage);
    return 4;
  }
  bool display = false, force = false, query = false, make = false, remove = false;
  std::string method, pvtfile, pubfile;
  int errors = 0;
  auto once = [&](bool *flag, const char *name) {
    if (*flag) {
      err(kMsgTwice, name);
      errors++;
    }
    *flag = true;
  };
  bool seen_m = false, seen_p = false, seen_q = false;
  // An empty first value counts as given: a second one is still a repeat.
  auto take = [&](std::string *to, bool *seen, const char *name) {
    if (*seen) {
      err(kMsgTwice, name);
      errors++;
      return;
    }
    *seen = true;
    if (!seccmd::copy_arg(optarg, seccmd::kMaxPath, to)) {
      err(kMsgTooLong, kCmd, name, static_cast<int>(seccmd::kMaxPath));
      errors++;
    }
  };
  int c;
  while ((c = getopt(argc, argv, "dfhim:np:q:r")) != -1) {
    switch (c) {
      case 'd': once(&display, "-d"); break;
      case 'f': once(&force, "-f"); break;
      case 'i': once(&query, "-i"); break;
      case 'n': once(&make, "-n"); break;
      case 'r': once(&remove, "-r"); break;
      case 'm': take(&method, &seen_m, "-m"); break;
      case 'p': take(&pubfile, &seen_p, "-p"); break;
      case 'q': take(&pvtfile, &seen_q, "-q"); break;
      case 'h':
        out(kMsgUsage);
        return 0;
      default:
        err(kMsgBadOption);
        errors++;
        break;
    }
  }
  if (errors > 0) {
    err(kMsgUsage);
    return 4;
  }
  if (!query && !make && !display && !remove) {
    err(kMsgRequired);
    err(kMsgUsage);
    return 4;
  }
  struct Conflict {
    bool holds;
    const char *a, *b;
  } conflicts[] = {
      {query && make, "-i", "-n"}, {query && display, "-d", "-i"}, {query && remove, "-r", "-i"},
      {make && remove, "-r", "-n"}, {display && remove, "-r", "-d"}, {make && display, "-d", "-n"},
  };
  for (const Conflict &k : conflicts)
    if (k.holds) {
      err(kMsgConflict, k.a, k.b);
      err(kMsgUsage);
      return 4;
    }
  const bool configured_method = method.empty();
  hostkeymake_read_config(&pvtfile, &pubfile, &method);
  if (query) {
    out(kMsgMethodsHead);
    out(kMsgMethods);
    out(kMsgDefaultMethod, "rsa1024");
    return 0;
  }
  if (make)
    return hostkeymake_make_hostid_keys(force, method, configured_method, pvtfile, pubfile);
  if (display)
    return hostkeymake_print_host_token(pubfile);
  if (unlink(pvtfile.c_str()) != 0) {
    err(kMsgUnlink, kCmd, pvtfile.c_str(), errno);
    return 21;
  }
  if (unlink(pubfile.c_str()) != 0) {
    err(kMsgUnlink, kCmd, pubfile.c_str(), errno);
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
