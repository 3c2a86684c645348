// Looking up, storing and deleting hosts in the trusted host list file. Each
// call opens the file, takes its whole-file lock for the whole change and
// releases it before returning; the file must exist (it is never created
// here) and is at mode 0644 only while a change is being made, 0444 at rest.
// Blocking: up to two seconds for the lock, plus the file I/O. Any thread.
#pragma once

#include <cstdint>

#include "hostauth/common/sec_buffer.h"
#include "hostauth/thl/thl_record.h"

namespace hostauth {
constexpr std::uint32_t kThlStore = 0x1;
constexpr std::uint32_t kThlDelete = 0x2;
constexpr std::uint32_t kThlSync = 0x80000000u;
}  // namespace hostauth

// One change under the write lock: recopts 0x1 stores newentry (file order)
// for the host (replacing its live record, else appending), 0x2 strikes every
// live record of the host out (16 when there is none); 0x80000000 forces the data
// to disk before the lock is released.
kz_int32_t sec__modify_thl(const char *hostname, const sec_thl_entry_s *newentry, std::uint32_t recopts);

// *htoken (must be null) receives the token listed for the host, released
// with sec_release_host_token; 16 (2650-949) when the host is not listed.
kz_int32_t sec_get_host_token(const char *hostname, sec_buffer_t *htoken);

// Adds the host with this token, or replaces the token of its live entry.
kz_int32_t sec_store_host_token(const char *hostname, sec_buffer_t htoken);

// Strikes the host's live entry out (and any further live entry of the same
// name a hand-edited list may hold); 16 when it is not listed.
kz_int32_t sec_delete_host_token(const char *hostname);
