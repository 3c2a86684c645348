/*
 * Finds the Kerberos and kadm5 libraries through the set-up configuration, opens them with dlopen
 * and fills a table of function pointers from them. The function lists in the header are expanded
 * several times with different macros, so that declarations, definitions and lookup tables stay in
 * step. The Kerberos library must be loaded first: that call reads both paths, and the
 * administration loader uses the one left in krb5admlibname. The same order lets the
 * administration library's key table operations replace the Kerberos library's. Until a load has
 * succeeded the function pointers may be null and must not be called.
 */
#include "seccmds/common/krb5/k5_library.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "seccmds/common/krb5/k5_log.h"
#include "seccmds/common/krb5/k5_paths.h"
#include "platform/kz_cu/cu_file.h"

namespace k5 {

// decltype takes the pointer type from the header's prototype without using the function, so no
// link reference to Kerberos arises. krb5_kt_close, for example, yields krb5_kt_close_p, initially
// null.
#define K5_DEFINE(name, required) decltype(&::name) name##_p = nullptr;
// For functions whose prototype is a typedef ending in _fn in our own header, because the public
// Kerberos headers are not relied on for them.
#define K5_DEFINE_OWN(name, required) name##_fn *name##_p = nullptr;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
// One null pointer definition per list entry. A function added to the list in the header is
// thereby defined here and looked up below with no further edit.
K5_KRB5_FUNCTIONS(K5_DEFINE, K5_DEFINE_OWN)
K5_KADM5_FUNCTIONS(K5_DEFINE)
#pragma GCC diagnostic pop
#undef K5_DEFINE
#undef K5_DEFINE_OWN

const kt_ops *writable_ops_p = nullptr;
// Tells which kind of table writable_ops_p points to; load_library sets the two together, so they
// must not be changed apart.
int writableops = 0;
// Stays 0 until secLoadKRB5AdminLib has succeeded, and also afterwards if either policy function
// is absent.
int policy = 0;
// Both paths are emptied at the start of each search. An empty string means "not found", which the
// search loop and secLoadKRB5AdminLib both test.
std::string krb5libname;
std::string krb5admlibname;

namespace {

constexpr int kMsgDlopen = 30;
constexpr int kMsgNoSymbol = 31;
constexpr int kMsgCannotOpen = 35;
constexpr int kMsgNoLibrary = 52;
constexpr int kMsgNoConfig = 53;
constexpr int kMsgSyntax = 57;
// The longest line taken whole, without its newline. The buffer adds one byte for the newline and
// one for the terminating null.
constexpr std::size_t kLine = 255;

// Null means not opened yet, so the handles double as the "already loaded" flags of open_library.
// They are kept after a successful dlopen even when a symbol lookup then fails.
void *g_krb5 = nullptr;
void *g_kadm = nullptr;

// True for any kind of file that stat can reach through symbolic links, directories included. A
// file hidden by an unsearchable directory counts as absent.
bool exists(const std::string &p) {
  struct stat st {};
  return stat(p.c_str(), &st) == 0;
}

// One function to look up: its exported name, the address of the pointer that receives it, and
// whether its absence fails the load.
struct Symbol {
  const char *name;
  void **slot;
  bool required;
};

// Turns a list entry into a Symbol: krb5_kt_close with false becomes the string "krb5_kt_close",
// the address of krb5_kt_close_p, and false. The cast lets dlsym's void pointer be stored in a
// slot of any function type.
#define K5_SYMBOL(name, required) {#name, reinterpret_cast<void **>(&name##_p), required},
// The same macro serves both kinds of entry, since the name and the slot are formed alike
// whichever way the prototype was declared.
const Symbol kKrb5Symbols[] = {K5_KRB5_FUNCTIONS(K5_SYMBOL, K5_SYMBOL)};
const Symbol kKadmSymbols[] = {K5_KADM5_FUNCTIONS(K5_SYMBOL)};
#undef K5_SYMBOL

// Fills the slots in list order and stops at the first required symbol that is missing. Slots
// before it are then already set and those after it keep their former values, so a failed load
// leaves a partly filled table that is not to be used.
int resolve(FILE *log, void *handle, const std::string &path, const Symbol *symbols, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    *symbols[i].slot = dlsym(handle, symbols[i].name);
    // An optional symbol that is missing leaves its slot null and the load goes on. Code that
    // calls such a function has to test the pointer first.
    if (*symbols[i].slot == nullptr && symbols[i].required) {
      LogMsg(log, kMsgNoSymbol, symbols[i].name, path.c_str());
      return 1;
    }
  }
  return 0;
}

// Opens a library at most once per handle. When the handle is already set, path is not looked at,
// so a path that has changed since the first load has no effect on the library in use.
int open_library(FILE *log, const std::string &path, void **handle) {
  if (*handle != nullptr)
    return 0;
  // Cleared so that the number logged after a failure is not left over from an earlier call.
  errno = 0;
  *handle = dlopen(path.c_str(), RTLD_NOW);
  if (*handle == nullptr) {
    LogMsg(log, kMsgDlopen, path.c_str(), errno);
    return 1;
  }
  return 0;
}

// Opens the library at path (once) and resolves its functions; when it
// exports writable key table operations under ops_name they become the ones
// used (writableops = ops_kind).
template <std::size_t N>
int load_library(FILE *log, const std::string &path, void **handle, const Symbol (&symbols)[N],
                 const char *ops_name, int ops_kind) {
  // Opening comes before resolving, and the operations table is looked up last, so writable_ops_p
  // changes only for a library whose required functions were all found.
  if (open_library(log, path, handle) != 0)
    return 1;
  if (resolve(log, *handle, path, symbols, N) != 0)
    return 1;
  // The table is optional: without it the load still succeeds and the previous choice stands. If
  // both libraries export theirs, loading Kerberos sets kind 1 and loading the administration
  // library then sets kind 2.
  if (void *ops = dlsym(*handle, ops_name)) {
    writable_ops_p = static_cast<const kt_ops *>(ops);
    writableops = ops_kind;
  }
  return 0;
}

}  // namespace

// Reads the configuration until both library paths are known. The search begins at a line starting
// with "[libs]", and from there the first word of a line is a path. A path counts if it exists and
// its file name has one of the two known prefixes. Both paths must be found, or the result is 1
// with one reason logged.
int find_linux_libkrb5(FILE *log) {
  krb5libname.clear();
  krb5admlibname.clear();
  std::string conf = config_file();
  // The choice rests on existence alone. A main configuration file that exists but cannot be
  // opened is an error below and does not lead to the default file.
  if (!exists(conf)) {
    conf = default_config_file();
    if (!exists(conf)) {
      LogMsg(log, kMsgNoConfig, config_file().c_str(), default_config_file().c_str());
      return 1;
    }
  }
  FILE *f = cu_fopen_regular_1(conf.c_str());
  if (f == nullptr) {
    LogMsg(log, kMsgCannotOpen, conf.c_str());
    return 1;
  }
  bool in_libs = false;
  char line[kLine + 2];
  // Stops as soon as both paths are known, so later lines are neither used nor checked for syntax.
  while ((krb5libname.empty() || krb5admlibname.empty()) && std::fgets(line, sizeof line, f) != nullptr) {
    std::size_t n = std::strlen(line);
    // No newline in the buffer means the line was longer than fgets could take, unless the end of
    // the file was reached, where a last line without a newline is complete.
    bool cut = n > 0 && line[n - 1] != '\n' && !std::feof(f);
    line[std::strcspn(line, "\n")] = '\0';
    // For a line of 300 characters fgets delivers 256, and the loop below discards the other 44
    // with the newline. Without it those 44 would be parsed as a new line and, having no slash,
    // could end the search with a syntax error.
    if (cut) {  // the rest of an over-long line is no line of its own
      // An int, so that EOF stays distinct from every byte value.
      int c;
      while ((c = std::fgetc(f)) != EOF && c != '\n') {
      }
    }
    // Lines before the section are passed over unchecked. The header must start in the first
    // column, though text may follow it, since six characters are compared.
    if (!in_libs) {
      if (std::strncmp(line, "[libs]", 6) == 0)
        in_libs = true;
      continue;
    }
    // Leading blanks and tabs are skipped, and the word ends at the next blank, tab or carriage
    // return. A line with a trailing "\r" or a remark after the path therefore still gives a clean
    // path.
    const char *start = line + std::strspn(line, " \t");
    std::string word(start, std::strcspn(start, " \t\r"));
    std::size_t slash = word.rfind('/');
    // Inside the section a word without a slash is a syntax error. This includes an empty line or
    // the heading of another section, if it comes before both libraries are found.
    if (slash == std::string::npos) {
      std::fclose(f);
      LogMsg(log, kMsgSyntax, conf.c_str(), line);
      return 1;
    }
    // The part after the last slash: "/usr/lib/libkrb5.so.3" gives "libkrb5.so.3". The prefixes
    // are compared with this part, so directory names play no role.
    std::string file = word.substr(slash + 1);
    // A path that does not exist is skipped without a message, so the section may list candidates
    // for several systems.
    if (!exists(word))
      continue;
    // The counts 12 and 7 are the lengths of the prefixes, so any version suffix is accepted. If
    // more than one existing path of a kind is read before the other kind is found, the last one
    // stands. Files with other names are ignored.
    if (file.compare(0, 12, "libkadm5clnt") == 0)
      krb5admlibname = word;
    else if (file.compare(0, 7, "libkrb5") == 0)
      krb5libname = word;
  }
  std::fclose(f);
  // Checked first, so when both libraries are missing only the Kerberos one is reported.
  if (krb5libname.empty()) {
    LogMsg(log, kMsgNoLibrary, "libkrb5*");
    return 1;
  }
  if (krb5admlibname.empty()) {
    // The built-in text of this case ends in two blanks before its line end;
    // a catalog's text stands as the catalog has it.
    std::string text = catalog().format(kMsgNoLibrary, "libkrb5admclnt*");
    // Equal texts mean the built-in wording is in use. The blanks go in front of the final
    // newline: "x\n" becomes "x  \n".
    if (catalog().text(kMsgNoLibrary) == catalog().builtin(kMsgNoLibrary) && !text.empty() && text.back() == '\n')
      text.insert(text.size() - 1, "  ");
    LogText(log, text);
    return 1;
  }
  return 0;
}

// Must run before secLoadKRB5AdminLib and OpenDefaultRealm. It fails if either path is missing,
// even though only the Kerberos library is loaded here. A repeated call reads the configuration
// again but keeps the library already open.
int secLoadKRB5Lib(FILE *log) {
  if (find_linux_libkrb5(log) != 0)
    return 1;
  return load_library(log, krb5libname, &g_krb5, kKrb5Symbols, "krb5_ktf_writable_ops", 1);
}

// Uses the path left by secLoadKRB5Lib and does not search itself. If that path is empty it
// returns 1 without a log entry.
int secLoadKRB5AdminLib(FILE *log) {
  if (krb5admlibname.empty())
    return 1;
  if (load_library(log, krb5admlibname, &g_kadm, kKadmSymbols, "hdb_kt_ops", 2) != 0)
    return 1;
  // Both functions are optional in the list, and one is of no use without the other: a policy that
  // was fetched must also be freed.
  policy = kadm5_get_policy_p != nullptr && kadm5_free_policy_ent_p != nullptr ? 1 : 0;
  return 0;
}

// Calls through the resolved pointers, so secLoadKRB5Lib must have succeeded before. After a 0 the
// caller owns both the context and the realm string.
int OpenDefaultRealm(FILE *log, krb5_context *ctx, char **realm) {
  krb5_error_code kc = krb5_init_context_p(ctx);
  if (kc != 0) {
    LogErrorMsg(log, kc, "krb5_init_context");
    return 1;
  }
  kc = krb5_get_default_realm_p(*ctx, realm);
  // The context exists by now, so this failure has to release it. Setting it to null afterwards
  // keeps the caller from freeing it a second time.
  if (kc != 0) {
    LogErrorMsg(log, kc, "krb5_get_default_realm");
    krb5_free_context_p(*ctx);
    *ctx = nullptr;
    return 1;
  }
  return 0;
}

}  // namespace k5
