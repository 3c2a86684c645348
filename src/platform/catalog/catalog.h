// Message catalogs: texts looked up by (catalog, set, number) in a chosen locale,
// read from catalog files of our own text format, with the caller's default text
// whenever a catalog or a message is missing.
//
// Decisions taken for this stand-in (the system leaves them open):
// - File format ("catalog_file.h"): UTF-8 text, "$set N" starts a set, "N text"
//   defines message N of the current set, "$" or "#" lines are comments; C escapes.
// - Search path: the environment variable "KZ_NLSPATH", a ':'-separated list of
//   templates where %N is the catalog name, %L the locale ("de_DE.UTF-8"), %l its
//   language ("de"), %t its territory, %c its code set and %% a percent sign. Default:
//   "/usr/sbin/norq/msgmaps/%L/%N:/usr/sbin/norq/msgmaps/%l/%N:/usr/lib/nls/msg/%L/%N:/usr/lib/nls/msg/%l/%N".
// - Catalog names and locale names come from other processes (error objects carry a
//   catalog name), so a name with '/', a leading '.', or any character outside
//   [A-Za-z0-9._@+-] opens nothing: a name can never steer the look-up to another file.
// - Parsed catalogs are kept in a cache of at most KZ_CAT_CACHE_MAX files keyed by
//   path; a file whose size, inode or modification time changed is read again.
// - Handles are small integers into a table (at most KZ_CAT_MAX_OPEN open at once);
//   -1 is failure. A text returned by kz_catgets stays valid until that handle is closed.
// - Reads and opens are repeated when a signal interrupts them (EINTR).
#pragma once

#include <cstddef>
#include <string>

typedef int kz_catd_t;

#define KZ_CATD_NONE (-1)
#define KZ_CAT_CACHE_MAX 32
#define KZ_CAT_MAX_OPEN 1024

// Flag for kz_catopen: take the locale from the process's LC_MESSAGES category
// (otherwise from the "LC_ALL", "LC_MESSAGES" and "LANG" environment variables).
#define KZ_CAT_LOCALE 1

// Opens catalog `name` for the process's message locale; returns a handle or -1.
// Thread-safe; never changes the process locale; the caller closes the handle.
kz_catd_t kz_catopen(const char* name, int flags);

// Opens catalog `name` for `locale` (any locale name, "C" included); returns a handle
// or -1 when no catalog file for that locale is found or readable. Thread-safe.
kz_catd_t kz_catopen_locale(const char* locale, const char* name);

// Message `num` of set `set`, or `dflt` when the catalog lacks it or the handle is not
// open. The text stays valid until kz_catclose of this handle. Thread-safe.
const char* kz_catgets(kz_catd_t catd, int set, int num, const char* dflt);

// Closes a handle; 0, or -1 when it was not open. Thread-safe.
int kz_catclose(kz_catd_t catd);

namespace kz::catalog {

// One look-up without keeping a handle: the text of (name, set, num) in `locale`, or
// `dflt` when absent. Thread-safe.
std::string lookup(const char* locale, const char* name, int set, int num, const char* dflt);

// The locale kz_catopen would use for `flags`; "C" when none is set.
std::string message_locale(int flags);

// Number of catalog files the cache holds now (for tests and status displays).
std::size_t cached_count();

// Forgets every cached catalog that no open handle uses. Thread-safe.
void flush_cache();

}  // namespace kz::catalog
