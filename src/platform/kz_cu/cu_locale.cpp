/*
 * Checks the environment's locale names against what the system can load, derives UTF-8 locale
 * names, and hands out malloc'd copies of the process's locale settings. Copies are needed because
 * setlocale and nl_langinfo return storage that later calls may overwrite. Strings and records go
 * back through their own release functions.
 */
#include "platform/kz_cu/cu_locale.h"

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <string>

#include "platform/kz_cu/cu_codes.h"
#include "platform/kz_cu/cu_error.h"

namespace {

// newlocale builds a separate locale object, so the test leaves the process's current locale
// alone.
bool loadable(const char* name) {
  locale_t l = newlocale(LC_ALL_MASK, name, static_cast<locale_t>(0));
  if (!l) return false;
  freelocale(l);
  return true;
}

// A null text becomes an empty string, so a null result means out of memory and nothing else; the
// callers rely on that.
char* dup(const char* s) {
  const char* src = s ? s : "";
  std::size_t n = std::strlen(src);
  char* p = static_cast<char*>(std::malloc(n + 1));
  if (p) std::memcpy(p, src, n + 1);
  return p;
}

}  // namespace

void cu_prepare_locale_1(void) {
  static const char* const vars[] = {"LC_ALL",     "LC_COLLATE", "LC_CTYPE", "LC_MESSAGES",
                                     "LC_MONETARY", "LC_NUMERIC", "LC_TIME",  "LANG"};
  for (const char* v : vars) {
    const char* value = std::getenv(v);
    // Unsetting lets setlocale fall back to the next variable: with LC_ALL unset, an unloadable
    // LC_TIME gives way to LANG.
    if (value && *value && !loadable(value)) ::unsetenv(v);
  }
  ::setenv("LC__FASTMSG", "false", 0);
}

int cu_get_utf8_locale_1(const char* locale, char** utf8) {
  if (!utf8) return CU_ERR_INVALID;
  *utf8 = nullptr;
  if (!locale || !*locale)
    return cu_set_error_1(CU_ERR_INVALID, nullptr, CU_CATALOG, 1, 1, "No locale name was given.");
  std::string l = locale, modifier;
  if (l == "C" || l == "POSIX") {
    l = "C";
  } else {
    // The modifier comes off before the code set, since cutting at the dot would drop it too:
    // "sr_RS.ISO-8859-5@latin" splits into "@latin" and "sr_RS", giving "sr_RS.UTF-8@latin".
    std::size_t at = l.find('@');
    if (at != std::string::npos) {
      modifier = l.substr(at);
      l.resize(at);
    }
    std::size_t dot = l.find('.');
    if (dot != std::string::npos) l.resize(dot);
  }
  l += ".UTF-8" + modifier;
  *utf8 = dup(l.c_str());
  return *utf8 ? CU_SUCCESS : CU_ERR_NOMEM;
}

void cu_rel_utf8_locale_1(char* utf8) { std::free(utf8); }

kz_catd_t cu_catopen_1(const char* locale, const char* name, int /*flags*/) {
  return kz_catopen_locale(locale, name);
}

int cu_get_locale_info_1(cu_locale_info_t** info) {
  if (!info) return CU_ERR_INVALID;
  // Zeroed, so that a record with only some fields filled can go to cu_rel_locale_info_1, where
  // free() ignores null pointers.
  auto* i = static_cast<cu_locale_info_t*>(std::calloc(1, sizeof(cu_locale_info_t)));
  if (!i) return CU_ERR_NOMEM;
  i->lc_collate = dup(std::setlocale(LC_COLLATE, nullptr));
  i->lc_ctype = dup(std::setlocale(LC_CTYPE, nullptr));
  i->lc_messages = dup(std::setlocale(LC_MESSAGES, nullptr));
  i->lc_monetary = dup(std::setlocale(LC_MONETARY, nullptr));
  i->lc_numeric = dup(std::setlocale(LC_NUMERIC, nullptr));
  i->lc_time = dup(std::setlocale(LC_TIME, nullptr));
  i->nl_radixchar = dup(nl_langinfo(RADIXCHAR));
  if (!i->lc_collate || !i->lc_ctype || !i->lc_messages || !i->lc_monetary || !i->lc_numeric ||
      !i->lc_time || !i->nl_radixchar) {
    cu_rel_locale_info_1(i);
    return CU_ERR_NOMEM;
  }
  *info = i;
  return CU_SUCCESS;
}

void cu_rel_locale_info_1(cu_locale_info_t* info) {
  if (!info) return;
  std::free(info->lc_collate);
  std::free(info->lc_ctype);
  std::free(info->lc_messages);
  std::free(info->lc_monetary);
  std::free(info->lc_numeric);
  std::free(info->lc_time);
  std::free(info->nl_radixchar);
  std::free(info);
}
