#include "platform/catalog/message_table.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "platform/catalog/catalog.h"

namespace kz::catalog {
namespace {

bool builtin_locale(const char* locale) {
  return !locale || !*locale || !std::strcmp(locale, "C") || !std::strcmp(locale, "POSIX");
}

std::string bad_id_text(const kz_msg_table_t& table, int n) {
  const char* fmt = table.bad_id ? table.bad_id : "Bad message id %d";
  std::string out;
  for (const char* p = fmt; *p; ++p) {
    if (p[0] == '%' && p[1] == 'd') {
      out += std::to_string(n);
      ++p;
    } else {
      out.push_back(*p);
    }
  }
  return out;
}

std::mutex g_mu;
std::map<std::pair<std::string, std::string>, kz_catd_t> g_kept;  // (catalog, locale) -> handle
std::set<std::string> g_bad_ids;                                    // interned bad-id texts

}  // namespace

const char* default_text(const kz_msg_table_t& table, int n) {
  if (n >= 0 && n < table.count && table.texts && table.texts[n]) return table.texts[n];
  return table.bad_id ? table.bad_id : "";
}

std::string text(const kz_msg_table_t& table, int n, const char* locale) {
  if (n < 0 || n >= table.count) return bad_id_text(table, n);
  const char* dflt = default_text(table, n);
  if (builtin_locale(locale)) return dflt;
  return lookup(locale, table.catalog, table.set, n, dflt);
}

const char* text_ptr(const kz_msg_table_t& table, int n, const char* locale) {
  std::lock_guard<std::mutex> lock(g_mu);
  if (n < 0 || n >= table.count) {
    // Bounded: past 64 distinct bad numbers the unformatted text is returned.
    if (g_bad_ids.size() >= 64) return default_text(table, -1);
    return g_bad_ids.insert(bad_id_text(table, n)).first->c_str();
  }
  const char* dflt = default_text(table, n);
  if (builtin_locale(locale) || !table.catalog) return dflt;
  auto key = std::make_pair(std::string(table.catalog), std::string(locale));
  auto it = g_kept.find(key);
  if (it == g_kept.end()) {
    if (g_kept.size() >= KZ_MSG_TABLE_LOCALES) return dflt;
    // A missing catalog is remembered too, so a bad locale costs one search only.
    it = g_kept.emplace(key, kz_catopen_locale(locale, table.catalog)).first;
  }
  return kz_catgets(it->second, table.set, n, dflt);
}

}  // namespace kz::catalog
