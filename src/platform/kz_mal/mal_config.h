// The security configuration file "dizur.cfg": one record per line naming a
// mechanism by priority, mnemonic, numeric code and module path, with an
// optional options word:
//
//   # comment
//   <priority> <mnemonic> <code> <module path> [options]
//
// White space before a record is skipped; a record starts with '#' or a letter
// or digit. Each of the four fields is followed by at least one blank or tab.
// Numbers are unsigned 32-bit, decimal, 0-octal or 0x-hexadecimal, the whole
// field; the mnemonic starts with a letter; options I/i set 0x1, U/u 0x2, other
// characters are passed over. No two records share a code or a mnemonic, nor
// (with different codes and mnemonics) a priority. A file that is empty, holds
// only white space or holds a NUL byte is invalid.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <ctime>

#include "platform/kz_mal/mal_types.h"

// The path chosen at initialisation: "KZ_SEC_CONFIG" when set, else
// "/var/kz/cfg/dizur.cfg" when it can be stat'ed, else
// "/usr/sbin/norq/cfg/dizur.cfg".
const char* sec__choose_config_path(void);

// stat of SEC_STATE's configuration file: its modification time and size. 21
// (message 22) when that fails.
int sec__check_cfg_file(std::time_t* mtime, off_t* size);

// Reads SEC_STATE's configuration file whole and parses it into a new record
// list. On failure no list is handed over and *count is 0. The file's own
// size (fstat of the opened file) is used; `size` is the caller's stat.
int sec__read_config_file(int size, sec_config_rec_s** list, int* count);

// Parses a configuration text of `size` bytes (modified in place; it must have
// a NUL at text[size]) into a new record list, as sec__read_config_file does.
int sec__parse_config_text(char* text, std::size_t size, sec_config_rec_s** list, int* count);

// Isolates the record at *cursor: skips white space; the record must start
// with '#', a letter or a digit (else 21, *cursor null). The newline ending it
// becomes a NUL; *next points past the white space that follows, or is null at
// the end of the text.
int sec__get_config_rec(char** cursor, char** next);

// Makes a record of one line: a comment gives no record (*rec null) and 0.
int sec__parse_config_rec(char* line, sec_config_rec_s** rec);

// Releases a record list with its strings; null is allowed.
void sec__free_config_recs(sec_config_rec_s* list);
