// The daemon's message catalog: its own texts in the daemon's locale (log,
// status report, controller replies) and in a client's locale (error details
// of responses). Texts from a catalog file are only used with the inserts
// the compiled-in text of the same number takes.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <string>

#include "platform/catalog/catalog.h"

extern kz_catd_t daemon_catd;  // KZ_CATD_NONE while closed

// Opens kz_tav.cat for the daemon's message locale (once; main thread at start-up).
void cat_open_cat();
// Closes it (in a child before it executes another program).
void cat_close_cat();

// The compiled-in text of message n, or the bad-id text outside 1..203.
const char* cat_default_text(int n);
// The catalog text of message n in the daemon's locale (the compiled-in text
// when the catalog lacks it or n is out of range). Valid until cat_close_cat.
const char* cat_text(int n);
// Message n formatted with the inserts its compiled-in text takes, into buf
// (size bytes, always terminated). A number out of range gives the bad-id text
// without reading any argument. Returns buf.
char* cat_get_infomsg(char* buf, std::size_t size, int n, ...);
std::string cat_vformat(int n, va_list ap);

// A catalog opened for a client's session locale (its UTF-8 form), or -1 when
// the locale cannot be converted; the caller closes it with kz_catclose.
kz_catd_t cat_open_loc_cat(const char* locale, const char* catalog);
// Message n of the daemon's set in `locale`, formatted with `ap`.
std::string cat_vformat_in(const char* locale, int n, va_list ap);
