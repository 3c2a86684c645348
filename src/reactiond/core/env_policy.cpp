/*
 * Decides which variables a response command may be given, in three layers: settable_name judges a
 * name, valid_env_entry splits an entry and judges its value, and first_bad_entry applies that to
 * a list and finds repeated names. The result depends on the arguments and the fixed tables alone.
 */
#include "reactiond/core/env_policy.h"

#include <cstring>
#include <set>

namespace reaction {

namespace {

// Names that steer the dynamic loader, the C library, a shell's start-up or
// an interpreter's (what it loads, runs first or trusts): the plain names
// admitted are all the others.
const char* const kRefused[] = {
    "BASH_ENV", "ENV", "IFS", "PATH", "CDPATH", "SHELLOPTS", "BASHOPTS", "PS1", "PS2", "PS3", "PS4", "GLOBIGNORE",
    "PROMPT_COMMAND", "FPATH", "ZDOTDIR", "HOSTALIASES", "LOCALDOMAIN", "RES_OPTIONS", "NLSPATH", "LOCPATH", "TZDIR",
    "HOME", "SHELL", "INPUTRC", "JAVA_TOOL_OPTIONS", "_JAVA_OPTIONS", "JDK_JAVA_OPTIONS", "CLASSPATH",
};
// Matched at the start of a name, so PERL refuses PERL5LIB as well as PERL itself.
const char* const kRefusedPrefixes[] = {"LD_",   "BASH_", "GCONV_", "MALLOC_", "GLIBC_",   "PYTHON", "PERL",
                                        "RUBY",  "GEM_",  "LUA_",   "NODE_",   "TCL",      "PHP",    "GIT_",
                                        "OPENSSL_", "SSL_", "KRB5"};

}  // namespace

bool settable_name(const std::string& n, bool allowReaction) {
  if (n.empty() || n.size() > 255) return false;
  // Explicit ASCII ranges keep the result independent of the locale.
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (!alpha(n[0])) return false;
  for (char c : n)
    if (!alpha(c) && !(c >= '0' && c <= '9')) return false;
  for (const char* r : kRefused)
    if (n == r) return false;
  for (const char* p : kRefusedPrefixes)
    if (n.rfind(p, 0) == 0) return false;
  if (!allowReaction && n.rfind("REACTION_", 0) == 0) return false;
  return true;
}

bool valid_env_entry(const char* e, bool allowReaction) {
  if (!e) return false;
  const char* eq = std::strchr(e, '=');
  // The first = ends the name, so a value may be empty or hold further = signs.
  if (!eq || !settable_name(std::string(e, static_cast<std::size_t>(eq - e)), allowReaction)) return false;
  for (const char* p = eq + 1; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    // Bytes from 0x80 up pass, so UTF-8 values are accepted, while tabs and newlines are not.
    if (c < 0x20 || c == 0x7F) return false;
  }
  return std::strlen(e) <= 65536;
}

int first_bad_entry(const std::vector<std::string>& entries, bool allowReaction) {
  std::set<std::string> names;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string& e = entries[i];
    if (!valid_env_entry(e.c_str(), allowReaction)) return static_cast<int>(i);
    // The entry has passed the check above, so it holds an =. For {"A=1","B=2","A=3"} the answer
    // is 2, the index of the repeat.
    if (!names.insert(e.substr(0, e.find('='))).second) return static_cast<int>(i);
  }
  return -1;
}

}  // namespace reaction
