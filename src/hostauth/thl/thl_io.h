// Reading and changing single records of the trusted host list file. The
// caller has opened the file and holds its lock (read lock for the readers,
// write lock for the writers) for the whole operation. Records handed out are
// malloc'ed blocks the caller frees with sec__safe_free(entry, elen + 4).
#pragma once

#include <cstdint>

#include "hostauth/common/sec_buffer.h"
#include "hostauth/thl/thl_record.h"

// Reads the record at the current offset: *entry (host order) and *elen =
// thl_recsize - 4; *entry null at the end of the list. A damaged record gives
// 21 (2650-959, or 2650-986 for a size word above 4092).
kz_int32_t sec__read_entry_from_thl(int thl_fd, sec_thl_entry_s **entry, std::uint32_t *elen);

// The same from a file image: tmem_p is the record's first byte, tmem_e the
// first byte after the image; the caller advances by *elen + 4.
kz_int32_t sec__read_entry_from_thlmem(const char *tmem_p, const char *tmem_e, sec_thl_entry_s **entry,
                                       std::uint32_t *elen);

// Scans from offset 0 for the first live record of the host (names compared
// in UTF-8 ignoring ASCII case). 0 with *entry (must be null on entry) and the
// file offset at the record's first byte; 16 (2650-949) when not listed.
kz_int32_t sec__find_host_in_thl(const char *hostname, int thl_fd, sec_thl_entry_s **entry);

// Marks the record at the current offset struck out; the offset is kept.
kz_int32_t sec__deactivate_thl_entry(const char *thl_file, int thl_fd);

// Clears the slot of `length` bytes at the current offset (length word and
// every byte from offset 16 zero); the offset is kept.
kz_int32_t sec__strikeout_thl_entry(std::uint32_t length, const char *thl_file, int thl_fd);

// Writes a file-order record at the current offset: into the slot there
// (keeping the slot's size word), or appended when the offset is the end (copt
// 1 tests the free space first). copt is 1 (growth allowed) or 2 (overwrite).
// The offset is kept.
kz_int32_t sec__write_host_to_thl(const sec_thl_entry_s *entry, const char *thl_file, int thl_fd, int copt);

// Replaces the record at the current offset (oldentry as read, host order) by
// newentry (file order): in the old slot when it fits, else appended at the
// end; the old slot is struck out and cleared.
kz_int32_t sec__replace_host_in_thl(const sec_thl_entry_s *oldentry, const sec_thl_entry_s *newentry,
                                    const char *thl_file, int thl_fd);
