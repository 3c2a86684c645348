// Access to pulsard's message texts: the catalog "pulsar.cat" (set 1) in the message
// locale, with the built-in texts wherever the catalog has none.
//
// Catalog texts are formats that the logs print with the daemon's own arguments, so a
// catalog text is used only when its conversions take the same argument types as the
// built-in text (and it holds no "%n"); otherwise the built-in text stands in. The
// message locale comes from "LC_ALL", "LC_MESSAGES" or "LANG" ("C" when none is set).
// Every function may be called from any thread; texts returned stay valid for the life
// of the process.
#pragma once

#include <cstdio>
#include <string>

#include "pulsard/log/message_texts.h"

inline constexpr const char* kPulsarCatalogName = "pulsar.cat";
inline constexpr int kPulsarCatalogSet = 1;

// Text n of the catalog in use (opened on first use), the built-in text where the
// catalog has none; for n outside 1..924 the "Bad msg index" text with n filled in.
const char* getmsg_pulsar_daemon(int n);

// Built-in text n; for n outside 1..924 the "Bad msg index" text of the defaults.
const char* getmsg_pulsar_daemon_def(int n);

// With a name (empty: "pulsar.cat"), opens that catalog for the message locale and,
// when that works, makes it the catalog in use. Returns the name of the catalog in
// use (null before any was opened).
const char* getmsg_pulsar_daemon_catfile(const char* name);

// Closes the catalog in use: the built-in texts are in force until a catalog is opened
// again (the logs' close does this, so a later open starts from its own catalog).
void pulsar_catalog_use_builtin();

// Whether a catalog file is open (false: only built-in texts are in use).
bool pulsar_catalog_is_open();

// Whether the catalog in use supplies its own text n (not the built-in one).
bool pulsar_catalog_has_text(int n);

// The message locale's name, as used in the user log's file name.
std::string pulsar_message_locale();

// Whether translated may stand in for dflt as a format: every conversion of translated
// takes the argument type that dflt gives that argument, and neither holds "%n".
bool pulsar_format_compatible(const char* dflt, const char* translated);

// Per-message properties used by the logs.
int lines_of_msg(int n);                     // lines a message accounts for
bool need_timestamp_in_message(int n);       // false for the fragments of longer lines
bool need_info_message_in_user_log(int n);   // informational messages also in the user log
int number_of_lines_in_message(const char* text);  // line feeds in text

// The catalog diagnostic (bits: 1 defaults, 2 catalog texts, 4 mismatches, 8 set-up
// summary) written into out; its lines are not counted in any log.
void getmsg_pulsar_daemon_diag(int func, std::FILE* out);
