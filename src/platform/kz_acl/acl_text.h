// The text ACL format: one entry per line.
//
//   n [perms]                 any unauthenticated client
//   o [perms]                 any other authenticated client
//   u <mech> <identity> [perms]   one identity of a mechanism
//   e <mech> <pattern> [perms]    an identity pattern, matched by the
//                                 mechanism's identity expander
//   g <group> [perms]         a named group
//
// Type letters may be upper case; mechanism mnemonics have 1 to 16 characters
// and are stored in lower case; a permission token is a word of template
// letters (none: no permission). A line ends at a line feed, form feed or
// carriage return and may be 1096 bytes long with its terminator. Leading
// blanks are skipped; an empty line or one starting with '#' is a comment; a
// '#' where a token would start begins a comment to the end of the line.
#pragma once

#include "platform/kz_acl/acl_types.h"

inline constexpr int SEC_ACL_MAX_LINE = 1096;

// Parses the line at *cursor of a text that ends in one zero byte (the text
// is modified in place; the entry's identity points into it). Returns 1 when a
// line was consumed (entry->type 0 for a comment or blank line), 0 when the
// text is used up, or the code of the recorded message (36, 37, 42) for an
// invalid line. *cursor moves to the next line (null after the final line),
// *remaining counts the bytes left including the final zero, *line counts
// lines; the entry is always cleared first. A caller starts with *cursor at
// the text, *remaining its length plus one and *line 1, and may go on after an
// invalid line.
int sec__read_acle_from_text(sec_perm_set_s* perms, char** cursor, int* remaining, int* line, sec_acle_s* entry);
