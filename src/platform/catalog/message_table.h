// A program's compiled-in message texts, with the catalog that may translate them.
//
// Each program defines its own table (entry 0 "Reserved: DO NOT USE!" by
// convention) and asks for text n in a locale; the catalog file for that locale is
// used when it has the message, the built-in text otherwise.
#pragma once

#include <string>

struct kz_msg_table_t {
  const char* catalog;         // catalog file name, e.g. "peer_grp.cat"
  int set;                     // set number in the catalog
  int count;                   // number of entries of `texts`
  const char* const* texts;    // built-in texts, indexed by message number
  const char* bad_id;          // text for a number outside 0..count-1 (may hold one %d)
};

namespace kz::catalog {

// Built-in text n; the bad-id text (not formatted) for n out of range. Never null.
const char* default_text(const kz_msg_table_t& table, int n);

// Text n in `locale`: the catalog's message when present, else the built-in text;
// "C", "POSIX" and an empty or null locale give the built-in text. A number out of
// range gives the bad-id text with %d replaced by n. Thread-safe.
std::string text(const kz_msg_table_t& table, int n, const char* locale);

// The same as a pointer valid for the life of the process: catalogs opened here are
// kept open (at most KZ_MSG_TABLE_LOCALES distinct locales per process; texts for
// further locales are the built-in ones). Thread-safe.
const char* text_ptr(const kz_msg_table_t& table, int n, const char* locale);

}  // namespace kz::catalog

#define KZ_MSG_TABLE_LOCALES 20
