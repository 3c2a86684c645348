#include "seccmds/common/krb5/k5_library.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "seccmds/common/krb5/k5_log.h"
#include "seccmds/common/krb5/k5_paths.h"

namespace k5 {

krb5_kt_register_fn *krb5_kt_register_p = nullptr;
krb5_get_init_creds_opt_set_default_flags_fn *krb5_get_init_creds_opt_set_default_flags_p = nullptr;

#define K5_FN(name) decltype(&::name) name##_p = nullptr
K5_FN(krb5_init_context);
K5_FN(krb5_kt_resolve);
K5_FN(krb5_get_default_realm);
K5_FN(krb5_parse_name);
K5_FN(krb5_sname_to_principal);
K5_FN(krb5_build_principal_ext);
K5_FN(krb5_cc_resolve);
K5_FN(krb5_free_cred_contents);
K5_FN(krb5_cc_default_name);
// Old call, looked up as the commands always did, never called.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
K5_FN(krb5_get_in_tkt_with_keytab);
#pragma GCC diagnostic pop
K5_FN(krb5_free_principal);
K5_FN(krb5_free_context);
K5_FN(krb5_cc_default);
K5_FN(krb5_kt_read_service_key);
K5_FN(krb5_kt_default);
K5_FN(krb5_kt_default_name);
K5_FN(krb5_kt_add_entry);
K5_FN(krb5_kt_free_entry);
K5_FN(krb5_free_keyblock_contents);
K5_FN(krb5_kt_start_seq_get);
K5_FN(krb5_kt_next_entry);
K5_FN(krb5_kt_get_entry);
K5_FN(krb5_kt_end_seq_get);
K5_FN(krb5_kt_close);
K5_FN(krb5_cc_close);
K5_FN(krb5_cc_destroy);
K5_FN(krb5_cc_store_cred);
K5_FN(krb5_cc_initialize);
K5_FN(krb5_get_init_creds_keytab);
K5_FN(krb5_get_init_creds_opt_init);
K5_FN(kadm5_create_principal);
K5_FN(kadm5_modify_principal);
K5_FN(kadm5_get_principal);
K5_FN(kadm5_init_with_password);
K5_FN(kadm5_free_principal_ent);
K5_FN(kadm5_randkey_principal);
K5_FN(kadm5_get_policy);
K5_FN(kadm5_free_policy_ent);
K5_FN(kadm5_destroy);
#undef K5_FN

const kt_ops *writable_ops_p = nullptr;
int writableops = 0;
int policy = 0;
std::string krb5libname;
std::string krb5admlibname;

namespace {

constexpr int kMsgDlopen = 30;
constexpr int kMsgNoSymbol = 31;
constexpr int kMsgCannotOpen = 35;
constexpr int kMsgNoLibrary = 52;
constexpr int kMsgNoConfig = 53;
constexpr int kMsgSyntax = 57;
constexpr std::size_t kLine = 255;

void *g_krb5 = nullptr;
void *g_kadm = nullptr;

bool exists(const std::string &p) {
  struct stat st {};
  return stat(p.c_str(), &st) == 0;
}

struct Symbol {
  const char *name;
  void **slot;
  bool required;
};

#define REQ(name) {#name, reinterpret_cast<void **>(&name##_p), true}
#define OPT(name) {#name, reinterpret_cast<void **>(&name##_p), false}

const Symbol kKrb5Symbols[] = {
    REQ(krb5_init_context),     REQ(krb5_kt_resolve),        REQ(krb5_get_default_realm),
    REQ(krb5_parse_name),       REQ(krb5_sname_to_principal), REQ(krb5_build_principal_ext),
    REQ(krb5_cc_resolve),       REQ(krb5_free_cred_contents), REQ(krb5_cc_default_name),
    REQ(krb5_get_in_tkt_with_keytab), REQ(krb5_free_principal), REQ(krb5_free_context),
    REQ(krb5_cc_default),       REQ(krb5_kt_read_service_key), REQ(krb5_kt_default),
    REQ(krb5_kt_default_name),  REQ(krb5_kt_register),       REQ(krb5_kt_add_entry),
    REQ(krb5_kt_free_entry),    REQ(krb5_free_keyblock_contents),
    OPT(krb5_kt_start_seq_get), OPT(krb5_kt_next_entry),     OPT(krb5_kt_get_entry),
    OPT(krb5_kt_end_seq_get),   OPT(krb5_kt_close),          OPT(krb5_cc_close),
    OPT(krb5_cc_destroy),       OPT(krb5_cc_store_cred),     OPT(krb5_cc_initialize),
    OPT(krb5_get_init_creds_keytab), OPT(krb5_get_init_creds_opt_init),
    OPT(krb5_get_init_creds_opt_set_default_flags),
};

const Symbol kKadmSymbols[] = {
    REQ(kadm5_create_principal), REQ(kadm5_modify_principal), REQ(kadm5_get_principal),
    REQ(kadm5_init_with_password), REQ(kadm5_free_principal_ent), REQ(kadm5_randkey_principal),
    OPT(kadm5_get_policy),       OPT(kadm5_free_policy_ent),  OPT(kadm5_destroy),
};

#undef REQ
#undef OPT

int resolve(FILE *log, void *handle, const std::string &path, const Symbol *symbols, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    *symbols[i].slot = dlsym(handle, symbols[i].name);
    if (*symbols[i].slot == nullptr && symbols[i].required) {
      LogMsg(log, kMsgNoSymbol, symbols[i].name, path.c_str());
      return 1;
    }
  }
  return 0;
}

int open_library(FILE *log, const std::string &path, void **handle) {
  if (*handle != nullptr)
    return 0;
  errno = 0;
  *handle = dlopen(path.c_str(), RTLD_NOW);
  if (*handle == nullptr) {
    LogMsg(log, kMsgDlopen, path.c_str(), errno);
    return 1;
  }
  return 0;
}

}  // namespace

int find_linux_libkrb5(FILE *log) {
  krb5libname.clear();
  krb5admlibname.clear();
  std::string conf = config_file();
  if (!exists(conf)) {
    conf = default_config_file();
    if (!exists(conf)) {
      LogMsg(log, kMsgNoConfig, config_file().c_str(), default_config_file().c_str());
      return 1;
    }
  }
  FILE *f = std::fopen(conf.c_str(), "re");
  if (f == nullptr) {
    LogMsg(log, kMsgCannotOpen, conf.c_str());
    return 1;
  }
  bool in_libs = false;
  char line[kLine + 2];
  while ((krb5libname.empty() || krb5admlibname.empty()) && std::fgets(line, sizeof line, f) != nullptr) {
    std::size_t n = std::strlen(line);
    bool cut = n > 0 && line[n - 1] != '\n' && !std::feof(f);
    line[std::strcspn(line, "\n")] = '\0';
    if (cut) {  // the rest of an over-long line is no line of its own
      int c;
      while ((c = std::fgetc(f)) != EOF && c != '\n') {
      }
    }
    if (!in_libs) {
      if (std::strncmp(line, "[libs]", 6) == 0)
        in_libs = true;
      continue;
    }
    const char *start = line + std::strspn(line, " \t");
    std::string word(start, std::strcspn(start, " \t\r"));
    std::size_t slash = word.rfind('/');
    if (slash == std::string::npos) {
      std::fclose(f);
      LogMsg(log, kMsgSyntax, conf.c_str(), line);
      return 1;
    }
    std::string file = word.substr(slash + 1);
    if (!exists(word))
      continue;
    if (file.compare(0, 12, "libkadm5clnt") == 0)
      krb5admlibname = word;
    else if (file.compare(0, 7, "libkrb5") == 0)
      krb5libname = word;
  }
  std::fclose(f);
  if (krb5libname.empty()) {
    LogMsg(log, kMsgNoLibrary, "libkrb5*");
    return 1;
  }
  if (krb5admlibname.empty()) {
    LogMsg(log, kMsgNoLibrary, "libkrb5admclnt*");
    return 1;
  }
  return 0;
}

int secLoadKRB5Lib(FILE *log) {
  if (find_linux_libkrb5(log) != 0)
    return 1;
  if (open_library(log, krb5libname, &g_krb5) != 0)
    return 1;
  if (resolve(log, g_krb5, krb5libname, kKrb5Symbols, sizeof kKrb5Symbols / sizeof kKrb5Symbols[0]) != 0)
    return 1;
  if (void *ops = dlsym(g_krb5, "krb5_ktf_writable_ops")) {
    writable_ops_p = static_cast<const kt_ops *>(ops);
    writableops = 1;
  }
  return 0;
}

int secLoadKRB5AdminLib(FILE *log) {
  if (krb5admlibname.empty())
    return 1;
  if (open_library(log, krb5admlibname, &g_kadm) != 0)
    return 1;
  if (resolve(log, g_kadm, krb5admlibname, kKadmSymbols, sizeof kKadmSymbols / sizeof kKadmSymbols[0]) != 0)
    return 1;
  if (void *ops = dlsym(g_kadm, "hdb_kt_ops")) {
    writable_ops_p = static_cast<const kt_ops *>(ops);
    writableops = 2;
  }
  policy = kadm5_get_policy_p != nullptr && kadm5_free_policy_ent_p != nullptr ? 1 : 0;
  return 0;
}

}  // namespace k5
