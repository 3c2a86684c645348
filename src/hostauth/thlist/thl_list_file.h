// The trusted host list file as a whole: reading it into a list, recording a
// list in it, testing whether it changed and compacting it. Each call opens
// the file named by sec__get_thl_filename and holds its lock while it works;
// blocking (lock wait and file I/O); any thread.
#pragma once

#include <ctime>

#include "hostauth/common/sec_buffer.h"
#include "hostauth/thlist/thl_list.h"

namespace hostauth {
constexpr int kListUnsorted = 0x1;
constexpr int kListSorted = 0x2;
constexpr int kListByRecord = 0x4;
constexpr int kListInMemory = 0x8;
}  // namespace hostauth

// The list file read into a sorted list in *list (null for an empty file).
kz_int32_t sec_get_thl_list(sec_thlist_s **list);

// opts: 0x1 unsorted or 0x2 sorted (neither: unsorted); 0x4 read record by
// record or 0x8 read the whole file into memory first (neither: by record).
kz_int32_t sec_get_thl_list_opts(sec_thlist_s **list, int opts);

// The work of the two above.
kz_int32_t sec__get_thl_list(sec_thlist_s **list, int sortflag, int bufflag);

// Build a list from an open file (from its current offset) or from a file
// image: live records become elements; struck-out and cleared records are
// skipped and set *stricken to 1 (it starts at 0). On failure *list is
// untouched and the partial list released.
kz_int32_t sec__conv_thl_to_list(int thl_fd, sec_thlist_s **list, int sorting, int *stricken);
kz_int32_t sec__conv_thlmem_to_list(sec_buffer_t thl_cont, sec_thlist_s **list, int sorting, int *stricken);

// Records every element in the list file with store semantics (one locked
// change per element, forced to disk after the last); stops at the first
// failure, keeping what was applied.
kz_int32_t sec_rec_thl_list(sec_thlist_s *list);

// *modified = 1 and *timestamp = the file's modification time when it is later
// than *timestamp (0 meaning never), else *modified = 0.
kz_int32_t sec_is_thl_modified(time_t *timestamp, int *modified);

// Drops struck-out and cleared records from the list file: the live records
// are written, in their order, to a new file beside it (the list name with
// ".col") that then replaces the list by rename, all under the list's write
// lock. A file without dead records is left as it is. 37 when the new file
// could not be put in place.
kz_int32_t sec_collapse_thl(void);
