// krbprincadd: creates the cluster-management product's Kerberos service
// principals with random keys and writes their keys into key tables.
//
//   krbprincadd [-h]
//
// The work file (two lines per principal: its name without realm, then
// "defaultkeytable" or a key table file) is left by the product's
// configuration command. The command asks once, on the controlling terminal,
// for a Kerberos administrator and password, logs in to the administration
// service, and for each pair creates the principal (with the policy
// "default" when the realm has one, tickets disallowed until its key is
// set), gives it a random key, allows tickets again and adds its keys to the
// key table. A principal of the default key table gets a marker file in the
// key table directory. Everything is logged in krbprincadd.log; the password
// is never logged, shown or kept. Exit: 0 success or -h, 1 any failure (the
// principals set up before it stay), 2 the log cannot be opened.
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "seccmds/common/krb5/k5_command.h"
#include "seccmds/common/krb5/k5_library.h"
#include "seccmds/common/krb5/k5_log.h"
#include "seccmds/common/krb5/k5_paths.h"
#include "seccmds/common/krb5/k5_prompt.h"
#include "platform/kz_cu/cu_file.h"

namespace {

constexpr std::size_t kMaxJoined = 255;
constexpr std::size_t kLine = 255;
constexpr std::size_t kPasswordLength = 255;
constexpr int kPromptTries = 3;
constexpr krb5_flags kDisallowAllTix = 0x40;
constexpr long kGetPrincipalMask = 0x1ffff;
constexpr const char *kDefaultKeytabWord = "defaultkeytable";
constexpr const char *kMarkerText =
    "The key for the Management Server is stored in the default keytab as defined in krb5.conf.\n";

enum Msg : int {
  kMsgUsage = 7,
  kMsgAskName = 8,
  kMsgAskPassword = 9,
  kMsgRetryName = 10,
  kMsgRetryPassword = 11,
  kMsgWithPolicy = 12,
  kMsgNoPolicy = 13,
  kMsgCreated = 14,
  kMsgExists = 17,
  kMsgInvoked = 22,
  kMsgBadArgument = 23,
  kMsgCannotOpen = 35,
  kMsgNoFile = 49,
  kMsgChmod = 55,
  kMsgEmpty = 56,
  kMsgNoWritableOps = 59,
  kMsgLoginFailed = 70,
  kMsgBadWorkFile = 71,
  kMsgKeytabMissing = 72,
  kMsgKeytabEmpty = 73,
  kMsgBadMarker = 74,
  kMsgNoRandom = 75,
  kMsgNoAnswers = 76,
};

std::string g_progname;
bool g_has_default_policy = false;
bool g_ops_registered = false;

// The first white-space delimited word of a line (empty when the line
// starts with white space).
std::string first_word(const char *line) {
  std::size_t n = 0;
  while (line[n] != '\0' && !std::isspace(static_cast<unsigned char>(line[n])))
    ++n;
  return std::string(line, n);
}

// A throwaway password: printable characters from the kernel's random
// source; false when it gives none.
bool throwaway_password(seccmd::Secret *out, int *errnum) {
  unsigned char raw[kPasswordLength];
  char text[kPasswordLength + 1];
  std::size_t got = 0;
  while (got < sizeof raw) {
    ssize_t n = getrandom(raw + got, sizeof raw - got, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *errnum = n < 0 ? errno : EIO;
      explicit_bzero(raw, sizeof raw);
      return false;
    }
    got += static_cast<std::size_t>(n);
  }
  for (std::size_t i = 0; i < sizeof raw; ++i)
    text[i] = static_cast<char>('!' + raw[i] % 94);
  text[kPasswordLength] = '\0';
  out->assign(text, kPasswordLength);
  explicit_bzero(raw, sizeof raw);
  explicit_bzero(text, sizeof text);
  return true;
}

// The file behind a key table name ("FILE:/x", "WRFILE:/x" or "/x").
std::string keytab_file(const std::string &name) {
  std::size_t colon = name.find(':');
  if (colon != std::string::npos && name[0] != '/')
    return name.substr(colon + 1);
  return name;
}

// The marker file name of a default-key-table principal: the principal's
// name from its sixth character up to '@'. Empty when that gives no file of
// its own in the key table directory: principal names hold '/' between their
// parts, and a '/' or ".." left in the name would have root write the marker
// outside that directory, over whatever file the name reaches.
std::string marker_name(const std::string &principal) {
  if (principal.size() <= 5)
    return "";
  std::string name = principal.substr(5, principal.find('@') == std::string::npos
                                             ? std::string::npos
                                             : principal.find('@') - 5);
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
      name.find('\0') != std::string::npos)
    return "";
  return name;
}

// Writes the marker file of a default-key-table principal: 0 or 1.
int write_marker(FILE *log, const std::string &principal) {
  std::string name = marker_name(principal);
  if (name.empty()) {
    k5::LogMsg(log, kMsgBadMarker, principal.c_str());
    return 1;
  }
  std::string path = k5::keytab_dir() + "/" + name + ".keytab";
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    k5::LogMsg(log, kMsgCannotOpen, path.c_str());
    return 1;
  }
  bool ok = write(fd, kMarkerText, std::strlen(kMarkerText)) == static_cast<ssize_t>(std::strlen(kMarkerText));
  if (fchmod(fd, 0600) != 0)
    k5::LogMsg(log, kMsgChmod, path.c_str());
  if (close(fd) != 0 || !ok) {
    k5::LogMsg(log, kMsgCannotOpen, path.c_str());
    return 1;
  }
  return 0;
}

// The key table to write into, in the form the writable operations take.
int keytab_name(FILE *log, krb5_context ctx, const std::string &given, std::string *out) {
  if (given == kDefaultKeytabWord) {
    char buf[510] = {};
    krb5_error_code kc = k5::krb5_kt_default_name_p(ctx, buf, sizeof buf);
    if (kc != 0) {
      k5::LogErrorMsg(log, kc, "krb5_kt_default_name");
      return 1;
    }
    std::string name = buf;
    if (k5::writableops == 2 || name.compare(0, 6, "WRFILE") == 0) {
      *out = name;
    } else {
      std::size_t colon = name.find(':');
      *out = colon == std::string::npos ? "WRFILE:" + name : "WRFILE" + name.substr(colon);
    }
    return 0;
  }
  *out = k5::writableops == 2 ? given : "WRFILE:" + given;
  return 0;
}

// For a principal that exists: whether its key table already has content.
int check_existing_keytab(FILE *log, krb5_context ctx, const std::string &principal, const std::string &keytab) {
  std::string file = keytab;
  // "defaultkeytable" names the default key table: that is the file looked
  // at, not a file of that name in the current directory.
  if (keytab == kDefaultKeytabWord) {
    char buf[510] = {};
    krb5_error_code kc = k5::krb5_kt_default_name_p(ctx, buf, sizeof buf);
    if (kc != 0) {
      k5::LogErrorMsg(log, kc, "krb5_kt_default_name");
      return 1;
    }
    file = keytab_file(buf);
  }
  struct stat st {};
  if (stat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    k5::LogMsg(log, kMsgKeytabMissing, file.c_str(), principal.c_str());
    return 1;
  }
  if (st.st_size == 0) {
    k5::LogMsg(log, kMsgKeytabEmpty, file.c_str(), principal.c_str());
    return 1;
  }
  return 0;
}

void free_keys(krb5_context ctx, krb5_keyblock *keys, int n) {
  if (keys == nullptr) return;
  for (int i = 0; i < n; ++i) k5::krb5_free_keyblock_contents_p(ctx, &keys[i]);
  std::free(keys);
}

// Writes the principal's new keys into the key table: 0 or 1.
int add_keys(FILE *log, krb5_context ctx, void *handle, krb5_principal princ, const std::string &keytab,
             krb5_keyblock *keys, int nkeys) {
  if (k5::writableops == 0) {
    k5::LogMsg(log, kMsgNoWritableOps);
    return 1;
  }
  if (!g_ops_registered) {
    (void)k5::krb5_kt_register_p(ctx, k5::writable_ops_p);
    g_ops_registered = true;
  }
  std::string name;
  if (keytab_name(log, ctx, keytab, &name) != 0)
    return 1;
  // The principal has just been given a random key that only this table
  // will hold: a table in a directory not made yet would lose that key, and
  // the set-up could then be redone only by deleting the principal. The
  // missing directories are made first.
  if (k5::checkpath(log, keytab_file(name).c_str()) != 0)
    return 1;
  krb5_keytab kt = nullptr;
  krb5_error_code kc = k5::krb5_kt_resolve_p(ctx, name.c_str(), &kt);
  if (kc != 0) {
    k5::LogErrorMsg(log, kc, "krb5_kt_resolve");
    return 1;
  }
  int rc = 0;
  kadm5_principal_ent_rec ent{};
  kc = k5::kadm5_get_principal_p(handle, princ, &ent, kGetPrincipalMask);
  if (kc != 0) {
    k5::LogErrorMsg(log, kc, "kadm5_get_principal");
    rc = 1;
  } else {
    krb5_kvno kvno = ent.kvno;
    k5::kadm5_free_principal_ent_p(handle, &ent);
    for (int i = 0; i < nkeys && rc == 0; ++i) {
      krb5_keytab_entry entry{};
      entry.principal = princ;
      entry.vno = kvno;
      entry.key = keys[i];
      kc = k5::krb5_kt_add_entry_p(ctx, kt, &entry);
      if (kc != 0) {
        k5::LogErrorMsg(log, kc, "krb5_kt_add_entry");
        rc = 1;
      }
    }
  }
  if (k5::krb5_kt_close_p != nullptr) {
    kc = k5::krb5_kt_close_p(ctx, kt);
    if (kc != 0) {
      k5::LogErrorMsg(log, kc, "krb5_kt_close");
      return 1;
    }
  }
  return rc;
}

int create_principal(FILE *log, krb5_context ctx, const std::string &principal, const std::string &keytab,
                     void *handle) {
  krb5_principal princ = nullptr;
  krb5_error_code kc = k5::krb5_parse_name_p(ctx, principal.c_str(), &princ);
  if (kc != 0) {
    k5::LogErrorMsg(log, kc, "krb5_parse_name");
    return 1;
  }
  kadm5_principal_ent_rec rec{};
  rec.principal = princ;
  rec.attributes = kDisallowAllTix;
  long mask = KADM5_PRINCIPAL | KADM5_ATTRIBUTES;
  char default_policy[] = "default";
  if (g_has_default_policy) {
    k5::LogMsg(log, kMsgWithPolicy, principal.c_str());
    rec.policy = default_policy;
    mask |= KADM5_POLICY;
  } else {
    k5::LogMsg(log, kMsgNoPolicy, principal.c_str());
  }
  seccmd::Secret password;
  int errnum = 0;
  // Without random bytes no password nobody knows can be made; creating
  // the principal with a guessable one instead would leave it open, so the
  // set-up stops with its own message.
  if (!throwaway_password(&password, &errnum)) {
    k5::LogMsg(log, kMsgNoRandom, errnum);
    k5::krb5_free_principal_p(ctx, princ);
    return 1;
  }
  std::string pw(password.c_str());
  kc = k5::kadm5_create_principal_p(handle, &rec, mask, pw.data());
  explicit_bzero(pw.data(), pw.size());
  password.wipe();
  int rc = 0;
  if (kc == KADM5_DUP) {
    k5::LogMsg(log, kMsgExists, principal.c_str());
    rc = check_existing_keytab(log, ctx, principal, keytab);
  } else if (kc != 0) {
    // A principal that could not be made has no keys and no key table: the
    // command fails rather than go on and end with 0 as if it were set up.
    k5::LogErrorMsg(log, kc, "kadm5_create_principal");
    k5::krb5_free_principal_p(ctx, princ);
    return 1;
  } else {
    krb5_keyblock *keys = nullptr;
    int nkeys = 0;
    kc = k5::kadm5_randkey_principal_p(handle, princ, &keys, &nkeys);
    if (kc != 0) {
      k5::LogErrorMsg(log, kc, "kadm5_randkey_principal");
      rc = 1;
    } else {
      rec.attributes &= ~kDisallowAllTix;
      kc = k5::kadm5_modify_principal_p(handle, &rec, KADM5_ATTRIBUTES);
      if (kc != 0) {
        k5::LogErrorMsg(log, kc, "kadm5_modify_principal");
        rc = 1;
      } else {
        k5::LogMsg(log, kMsgCreated, principal.c_str());
        rc = add_keys(log, ctx, handle, princ, keytab, keys, nkeys);
      }
    }
    free_keys(ctx, keys, nkeys);
  }
  k5::krb5_free_principal_p(ctx, princ);
  // The marker says the key is in the default key table: it is written for a
  // principal that exists and for one whose keys went in, never for one whose
  // key or key table step failed.
  if (rc == 0 || kc == KADM5_DUP) {
    if (keytab == kDefaultKeytabWord && write_marker(log, principal) != 0)
      rc = 1;
  }
  return rc;
}

// Asks until an answer is given, at most kPromptTries times, the retry text
// after each failed try. Without a terminal to answer on, asking on would
// never end; and a terminal that has hung up reads as an empty answer (end of
// file or an error before the line end), so an empty answer counts as a
// failed try too: otherwise the command would ask a gone terminal forever,
// with the interrupt held off while it reads.
bool ask(FILE *log, int prompt, int retry, bool quiet, seccmd::Secret *answer) {
  for (int i = 0; i < kPromptTries; ++i) {
    if (k5::get_info(k5::catalog().format(prompt).c_str(), quiet, answer) && !answer->empty())
      return true;
    k5::PrintMsg(retry);
  }
  k5::LogMsg(log, kMsgNoAnswers);
  return false;
}

int read_principals(FILE *log) {
  const std::string work = k5::work_file();
  struct stat st {};
  if (stat(work.c_str(), &st) != 0) {
    k5::LogMsg(log, kMsgNoFile, work.c_str());
    return 1;
  }
  if (st.st_size == 0) {
    k5::LogMsg(log, kMsgEmpty, work.c_str());
    return 1;
  }
  if (k5::secLoadKRB5Lib(log) != 0 || k5::secLoadKRB5AdminLib(log) != 0)
    return 1;
  krb5_context ctx = nullptr;
  char *realm = nullptr;
  if (k5::OpenDefaultRealm(log, &ctx, &realm) != 0)
    return 1;
  void *handle = nullptr;
  auto done = [&](int rc) {
    // The administration session is closed when the library offers the
    // call (nothing else changes: the command ends here).
    if (handle != nullptr && k5::kadm5_destroy_p != nullptr) k5::kadm5_destroy_p(handle);
    std::free(realm);
    k5::krb5_free_context_p(ctx);
    return rc;
  };
  seccmd::Secret admin, password;
  if (!ask(log, kMsgAskName, kMsgRetryName, false, &admin) ||
      !ask(log, kMsgAskPassword, kMsgRetryPassword, true, &password))
    return done(1);
  std::string admin_name(admin.c_str()), pw(password.c_str()), service = "kadmin/admin";
  password.wipe();
  kadm5_config_params params{};
  params.mask = KADM5_CONFIG_REALM;
  params.realm = realm;
  krb5_error_code kc =
      k5::kadm5_init_with_password_p(ctx, admin_name.data(), pw.data(), service.data(), &params,
                                     KADM5_STRUCT_VERSION, KADM5_API_VERSION_2, nullptr, &handle);
  explicit_bzero(pw.data(), pw.size());
  if (kc != 0) {
    k5::LogErrorMsg(log, kc, "kadm5_init_with_password");
    k5::LogMsg(log, kMsgLoginFailed, admin_name.c_str());
    handle = nullptr;
    return done(1);
  }
  if (k5::policy == 1) {
    kadm5_policy_ent_rec pol{};
    char name[] = "default";
    if (k5::kadm5_get_policy_p(handle, name, &pol) == 0) {
      g_has_default_policy = true;
      k5::kadm5_free_policy_ent_p(handle, &pol);
    }
  }
  FILE *f = cu_fopen_regular_1(work.c_str());
  if (f == nullptr) {
    k5::LogMsg(log, kMsgCannotOpen, work.c_str());
    return done(1);
  }
  int rc = 0;
  char line[kLine + 2];
  while (rc == 0 && std::fgets(line, sizeof line, f) != nullptr) {
    std::string principal = first_word(line);
    if (!principal.empty())
      principal += std::string("@") + realm;
    std::string keytab;
    if (std::fgets(line, sizeof line, f) != nullptr)
      keytab = first_word(line);
    if (principal.empty() || keytab.empty()) {
      k5::LogMsg(log, kMsgBadWorkFile, work.c_str());
      rc = 1;
      break;
    }
    rc = create_principal(log, ctx, principal, keytab, handle);
  }
  std::fclose(f);
  return done(rc);
}

// 0 run, 3 help shown, 1 invalid.
int ParseArgs(int argc, char **argv, FILE *log) {
  std::string joined;
  for (int i = 1; i < argc; ++i) joined += argv[i];
  if (joined.size() > kMaxJoined) joined.resize(kMaxJoined);
  k5::LogMsg(log, kMsgInvoked, g_progname.c_str(), joined.c_str());
  if (argc == 1)
    return 0;
  if (argc == 2 && std::strcmp(argv[1], "-h") == 0) {
    k5::PrintMsg(kMsgUsage);
    return 3;
  }
  k5::LogMsg(log, kMsgBadArgument, joined.c_str());
  k5::PrintMsg(kMsgBadArgument, joined.c_str());
  return 1;
}

}  // namespace

int main(int argc, char **argv) {
  g_progname = argv[0];
  int rc = k5::RunCommand(argc, argv, "krbprincadd", ParseArgs, read_principals);
  k5::catalog().close();
  return rc;
}
