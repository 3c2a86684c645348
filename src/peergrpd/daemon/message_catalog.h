// The daemon's message catalog: its 71 texts in a selected locale.
//
// The selection is an index: -1 the built-in texts, 0 the default catalog
// (opened once, on first need, for the process's message locale), 1 to
// kCatalogCacheSize a catalog cached for one locale. The cache never evicts,
// so every text handed out stays valid for the process's life; callers never
// free one.
//
// Decisions of this file:
// - Locale names up to kMaxCachedLocaleName characters are cached; a longer
//   name, or a new locale once the cache is full, gets the default catalog
//   (index 0), as any locale without a catalog does.
// - The catalog library opens nothing for a locale name that could steer the
//   look-up to another file; such a name also gets the default catalog.
// Dispatch thread only (the cache is not locked).
#pragma once

#include <string>

constexpr int kCatalogCacheSize = 20;
constexpr std::size_t kMaxCachedLocaleName = 63;
constexpr int kCatalogSet = 2;

// Selects the locale for later look-ups; returns the previous locale's name
// ("C" for the built-in texts, "" for the default catalog).
const char* setmsg_locale_peer_grp_peergrpd(const char* locale);
// Text n in the selected locale.
const char* getmsg_peer_grp_peergrpd(int n);
// Text n in `locale`, leaving the selection alone.
const char* getmsg_peer_grp_peergrpd_nls(int n, const char* locale);
// The built-in text n.
const char* getmsg_peer_grp_peergrpd_def(int n);
// Text n of the catalog with this index; for n outside 1..71 the "Bad msg
// index" text (in a buffer the next such call overwrites).
const char* getmsg_peer_grp_peergrpd_catidx(int n, int index);
// The index for a locale (see above), opening and caching its catalog.
int find_catidx_peer_grp_peergrpd(const char* locale);
// The selected locale's name, as setmsg returns it.
const char* getcurrentlocale_peer_grp_peergrpd();

// Text n in the selected locale, formatted with the inserts that follow, read
// as the built-in text's conversions say (so a translation whose conversions
// differ can never read an insert as the wrong type).
std::string formatmsg_peer_grp_peergrpd(int n, ...);

// Number of locales cached now (for tests and status displays).
int CachedCatalogLocales();
