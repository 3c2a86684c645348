#include "peergrpd/daemon/message_catalog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "peergrpd/daemon/catalog_format.h"
#include "peergrpd/daemon/peergrpd_texts.h"
#include "platform/catalog/catalog.h"

namespace {

struct CachedCatalog {
  char locale[kMaxCachedLocaleName + 1] = {};
  kz_catd_t catd = KZ_CATD_NONE;
};

CachedCatalog gCache[kCatalogCacheSize];
int gCached = 0;
int gSelected = -1;
bool gDefaultOpened = false;
kz_catd_t gDefaultCatd = KZ_CATD_NONE;

const char* const kCatalogName = "peer_grp.cat";

kz_catd_t defaultCatalog() {
  if (!gDefaultOpened) {
    gDefaultOpened = true;
    gDefaultCatd = kz_catopen(kCatalogName, KZ_CAT_LOCALE);
  }
  return gDefaultCatd;
}

bool isBuiltinLocale(const char* locale) {
  return std::strcmp(locale, "C") == 0 || std::strcmp(locale, "POSIX") == 0;
}

}  // namespace

int find_catidx_peer_grp_peergrpd(const char* locale) {
  if (!locale || !*locale) return 0;
  if (isBuiltinLocale(locale)) return -1;
  if (std::strlen(locale) > kMaxCachedLocaleName) return 0;
  for (int i = 0; i < gCached; ++i)
    if (std::strcmp(gCache[i].locale, locale) == 0) return i + 1;
  if (gCached >= kCatalogCacheSize) return 0;
  kz_catd_t catd = kz_catopen_locale(locale, kCatalogName);
  if (catd == KZ_CATD_NONE) return 0;
  CachedCatalog& slot = gCache[gCached];
  std::snprintf(slot.locale, sizeof slot.locale, "%s", locale);
  slot.catd = catd;
  return ++gCached;
}

const char* getcurrentlocale_peer_grp_peergrpd() {
  if (gSelected < 0) return "C";
  if (gSelected == 0) return "";
  return gCache[gSelected - 1].locale;
}

const char* setmsg_locale_peer_grp_peergrpd(const char* locale) {
  const char* previous = getcurrentlocale_peer_grp_peergrpd();
  gSelected = find_catidx_peer_grp_peergrpd(locale);
  return previous;
}

const char* getmsg_peer_grp_peergrpd_def(int n) {
  return kz::catalog::default_text(kPeergrpdMessages, n);
}

const char* getmsg_peer_grp_peergrpd_catidx(int n, int index) {
  if (n < kPeergrpdFirstMessage || n > kPeergrpdLastMessage) {
    static char bad[256];
    std::snprintf(bad, sizeof bad, kPeergrpdMessages.bad_id, n);
    return bad;
  }
  const char* builtin = getmsg_peer_grp_peergrpd_def(n);
  if (index < 0) return builtin;
  kz_catd_t catd = KZ_CATD_NONE;
  if (index == 0) {
    catd = defaultCatalog();
  } else if (index <= gCached) {
    catd = gCache[index - 1].catd;
  }
  if (catd == KZ_CATD_NONE) return builtin;
  return kz_catgets(catd, kCatalogSet, n, builtin);
}

const char* getmsg_peer_grp_peergrpd(int n) { return getmsg_peer_grp_peergrpd_catidx(n, gSelected); }

const char* getmsg_peer_grp_peergrpd_nls(int n, const char* locale) {
  return getmsg_peer_grp_peergrpd_catidx(n, find_catidx_peer_grp_peergrpd(locale));
}

std::string formatmsg_peer_grp_peergrpd(int n, ...) {
  const char* builtin = n >= kPeergrpdFirstMessage && n <= kPeergrpdLastMessage
                            ? getmsg_peer_grp_peergrpd_def(n)
                            : "";
  const char* text = getmsg_peer_grp_peergrpd(n);
  va_list ap;
  va_start(ap, n);
  std::string out = FormatCatalogText(text, builtin, ap);
  va_end(ap);
  return out;
}

int CachedCatalogLocales() { return gCached; }
