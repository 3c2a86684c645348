// Locale preparation, locale records and catalogs opened for a chosen locale.
//
// Decisions taken for this stand-in:
// - cu_prepare_locale_1 removes from the environment every locale variable (LC_ALL,
//   LC_* and LANG) that names a locale this machine cannot load, so that the caller's
//   following setlocale(LC_ALL, "") takes the usable settings instead of failing as a
//   whole and leaving everything at "C". It also sets "LC__FASTMSG" to "false" unless
//   it is set. Call it at start-up before other threads exist (it changes the
//   environment).
// - The UTF-8 form of a locale keeps language, territory and modifier and puts
//   "UTF-8" as the code set ("de_DE.ISO-8859-1@euro" gives "de_DE.UTF-8@euro"); "C"
//   and "POSIX" give "C.UTF-8".
// - cu_catopen_1 returns a catalog handle of "platform/catalog/catalog.h"
//   (kz_catgets / kz_catclose), or -1.
#pragma once

#include "platform/catalog/catalog.h"

typedef struct {
  char* lc_collate;
  char* lc_ctype;
  char* lc_messages;
  char* lc_monetary;
  char* lc_numeric;
  char* lc_time;
  char* nl_radixchar;
} cu_locale_info_t;

// Prepares the environment for setlocale(LC_ALL, "") (see above). Start-up only.
void cu_prepare_locale_1(void);

// The UTF-8 form of `locale` in *utf8 (released with cu_rel_utf8_locale_1). Returns 0,
// CU_ERR_INVALID (null or empty locale) or CU_ERR_NOMEM. Any thread.
int cu_get_utf8_locale_1(const char* locale, char** utf8);
void cu_rel_utf8_locale_1(char* utf8);

// Opens catalog `name` for `locale` without touching the process locale; a handle or
// -1. `flags` is unused. Any thread.
kz_catd_t cu_catopen_1(const char* locale, const char* name, int flags);

// The process's current locale settings in *info (released with cu_rel_locale_info_1).
// Returns 0, CU_ERR_INVALID or CU_ERR_NOMEM. Any thread.
int cu_get_locale_info_1(cu_locale_info_t** info);
void cu_rel_locale_info_1(cu_locale_info_t* info);
