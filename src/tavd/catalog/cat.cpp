/*
 * Looks up numbered messages in a catalog and formats them, with the compiled-in table as the
 * fallback text. The daemon's own catalog stays open in daemon_catd between calls, while the
 * per-locale variant opens and closes one for each message. Both formatters also pass the
 * compiled-in text, which determines the arguments taken from the va_list.
 */
#include "tavd/catalog/cat.h"

#include <cstdio>
#include <cstring>

#include "platform/kz_cu/catalog_format.h"
#include "platform/kz_cu/cu_locale.h"
#include "tavd/catalog/message_texts.h"

kz_catd_t daemon_catd = KZ_CATD_NONE;

void cat_open_cat() {
  if (daemon_catd == KZ_CATD_NONE) daemon_catd = kz_catopen(TAVD_CATALOG, KZ_CAT_LOCALE);
}

void cat_close_cat() {
  if (daemon_catd != KZ_CATD_NONE) kz_catclose(daemon_catd);
  // Resetting the handle makes a second close harmless and lets cat_open_cat open the catalog
  // again.
  daemon_catd = KZ_CATD_NONE;
}

const char* cat_default_text(int n) {
  return n >= 1 && n < TAVD_MSG_COUNT ? cu_mesgtbl_tavd_set[n] : TAVD_BAD_MSG_ID;
}

const char* cat_text(int n) {
  if (n < 1 || n >= TAVD_MSG_COUNT) return TAVD_BAD_MSG_ID;
  return kz_catgets(daemon_catd, TAVD_MSG_SET, n, cu_mesgtbl_tavd_set[n]);
}

std::string cat_vformat(int n, va_list ap) {
  if (n < 1 || n >= TAVD_MSG_COUNT) return TAVD_BAD_MSG_ID;
  return kz::cu::format_catalog_text(cat_text(n), cu_mesgtbl_tavd_set[n], ap);
}

char* cat_get_infomsg(char* buf, std::size_t size, int n, ...) {
  va_list ap;
  va_start(ap, n);
  std::string s = cat_vformat(n, ap);
  va_end(ap);
  // A text longer than the buffer is cut to size - 1 characters; with size 0 nothing is written.
  if (size) std::snprintf(buf, size, "%s", s.c_str());
  return buf;
}

kz_catd_t cat_open_loc_cat(const char* locale, const char* catalog) {
  char* utf8 = nullptr;
  if (cu_get_utf8_locale_1(locale, &utf8) != 0) return KZ_CATD_NONE;
  kz_catd_t c = cu_catopen_1(utf8, catalog, 0);
  cu_rel_utf8_locale_1(utf8);
  return c;
}

std::string cat_vformat_in(const char* locale, int n, va_list ap) {
  if (n < 1 || n >= TAVD_MSG_COUNT) return TAVD_BAD_MSG_ID;
  kz_catd_t c = cat_open_loc_cat(locale, TAVD_CATALOG);
  const char* text = c != KZ_CATD_NONE ? kz_catgets(c, TAVD_MSG_SET, n, cu_mesgtbl_tavd_set[n]) : nullptr;
  // Formatting comes before kz_catclose because `text` may point into the open catalog; the result
  // is a string of its own.
  std::string s = kz::cu::format_catalog_text(text, cu_mesgtbl_tavd_set[n], ap);
  if (c != KZ_CATD_NONE) kz_catclose(c);
  return s;
}
