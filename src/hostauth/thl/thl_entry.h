// Between host tokens and trusted host list records.
#pragma once

#include "hostauth/common/sec_buffer.h"
#include "hostauth/thl/thl_record.h"

// Builds a new live record in file order for a non-empty host name (stored in
// UTF-8) and a token of at least 8 bytes (type word and key). *entry must be
// null; the caller frees the record with free(). A record that would not fit
// a slot is refused (23), since every reader would stop at it.
kz_int32_t sec__create_thl_entry(const char *hostname, sec_buffer_t htoken, sec_thl_entry_s **entry);

// Builds the token of a record read from the file (host order): *htoken must
// be null and receives a new descriptor with new bytes, released with
// sec_release_host_token.
kz_int32_t sec__create_token_from_entry(const sec_thl_entry_s *entry, sec_buffer_t *htoken);
