// The identity map files and the list of map entries of one mechanism.
//
// Files, in the order their entries are used: 0 "<dir>dizur_map.local" and
// 1 "<dir>dizur_map.global" when they exist, 2 "<default dir>dizur_map.global"
// when it exists and file 1 does not. <dir> is "/var/kz/cfg/", <default dir>
// "/usr/sbin/norq/cfg/"; the environment variables DIZUR_TESTING_MAP_DIR and
// DIZUR_TESTING_DEFAULT_MAP_DIR replace them (ignored in set-id processes).
//
// Line grammar: a line of any length, read whole (no part of a long line
// becomes an entry of its own); everything from the first '#' is a comment;
// leading blanks and tabs are skipped; a line belongs to mechanism m when it
// starts with "m:".
//   m: !identity          a denial (no '=' may follow the ':')
//   m: identity = user    an affirmative entry; further text is ignored
// Lines that do not fit are ignored without an error.
//
// A consumer keeps one state record between reads; a read re-reads every file
// in use when one of them changed, appeared or disappeared, or was modified
// within the second it was last read. The caller serialises use of one
// record; files are read-locked while they are parsed.
#pragma once

#include <cstdint>
#include <cstdio>

#include "platform/kz_idm/idm_types.h"

inline constexpr std::uint32_t IDM_MAPFILES_TAG = 0x1DCDE501u;
inline constexpr int IDM_MAPFILES = 3;

// Per-file state bits.
inline constexpr std::uint32_t IDM_FILE_EXISTED = 0x00000001u;
inline constexpr std::uint32_t IDM_FILE_IN_USE = 0x00000002u;
inline constexpr std::uint32_t IDM_FILE_GONE = 0x00000004u;
inline constexpr std::uint32_t IDM_FILE_REREAD = 0x80000000u;

struct idm_mapfiles_s {
  std::uint32_t tag;     // IDM_MAPFILES_TAG: 0x1DCDE5 and the version 1
  std::uint32_t count;   // IDM_MAPFILES
  char** names;
  std::uint32_t* states;
  std::uint32_t* mtimes; // modification time at the last test, 0 when absent
  std::uint32_t* rtimes; // time of day of the last read, 0 when absent
};

// Reads the entries of mnemonic when a file changed since the previous call
// with *st (a null *st is created first). 0: a new list is in *count/*list
// (the previous one released); 1: nothing changed, both untouched; otherwise a
// failure code and both untouched: 4, 6, 23, 30 lock, 36 access, 37 a file
// disappeared. After a failure the files in use are
// read again by the next call.
int idm__native_read_mapfiles(const char* mnemonic, idm_mapfiles_s** st, int* count, idm_mapentry_s** list);

// A new state record with the three names, states and times 0.
int idm__native_get_mapfile_names(idm_mapfiles_s** st);
// 0 when at least one file changed (files to read are marked), 1 when none did.
int idm__native_test_mapfiles(idm_mapfiles_s* st);
// The test of one file; depends_on is -1 or the index of the file that
// supersedes this one when it exists.
int idm__native_test_mapfiles_v1(idm_mapfiles_s* st, int index, int depends_on);
// Opens one file for reading and read-locks it; the caller unlocks and closes.
int idm__ready_mapfile(const char* name, int* fd, FILE** stream);
// Appends the entries of mnemonic in the open stream (name is for messages).
int idm__parse_mapfile(const char* mnemonic, const char* name, FILE* stream, int* count, idm_mapentry_s** list);
// 0 when the line (leading blanks already skipped or not) belongs to mnemonic.
int idm__test_entry_mech(const char* mnemonic, const char* line);
// Parses the text after "<mnemonic>:" of one line into an entry (or nothing).
int idm__read_mapfile_entries(const char* line, int* count, idm_mapentry_s** list);
// Room for ten more entries when count is a multiple of 10.
int idm__alloc_entries(int count, idm_mapentry_s** list);
void idm__native_release_entry_list(int count, idm_mapentry_s* list);
void idm__native_release_cachef(idm_mapfiles_s* st);

// An entry list being built, as the clean-up handler releases it.
struct idm_entry_list_s {
  int count;
  idm_mapentry_s* list;
};

// Clean-up handlers for thread cancellation: a state record; an
// idm_entry_list_s (its list is released and emptied).
void idm__thread_cleanup_cachef(void* st);
void idm__thread_cleanup_entries(void* list);
