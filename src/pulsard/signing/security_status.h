// The signing state the daemon keeps across key changes: a security status
// (whether packets are signed and checked, and with which key) and the cache
// of the key file's keys that are still accepted.
//
// Keys inside these records are the records' own: copies are made by
// marshalling and unmarshalling (copyKey) and released with
// release_security_status / release_key_cache. Main thread only.
#pragma once

#include <cstddef>

#include "platform/kz_mss/mss_key.h"
#include "hb_common/types/hb_basic_types.h"

struct Hb_Security_Status {
  Hb_Boolean securityOn = Hb_False;       // packets are signed and checked with key
  int keyCount = 0;                       // keys in the key file when it was read
  Hb_Boolean FELK_compatible = Hb_False;  // the short signature form (realm FELK)
  sec_key_s key{};                        // the key in use; empty when off
};

inline constexpr std::size_t kKeyCacheEntries = 10;

struct Hb_Key_Cache {
  sec_key_s keyCache[kKeyCacheEntries]{};  // oldest of the cached keys first
  unsigned long keyCacheCount = 0;         // entries in use, at most 10
};

// Whether key holds key bytes.
inline bool key_is_empty(const sec_key_s& key) { return key.length <= 0 || key.value == nullptr; }

// Makes to a copy of from (to's old key released first); an empty from empties
// to. 1 on success, 0 when the key could not be copied (to is then empty).
int copyKey(const sec_key_s& from, sec_key_s& to);

// Moves from into to: the key is copied, from's released, the three words
// copied, and from cleared entirely. When the key cannot be copied nothing
// changes and the result is false.
bool moveSecStatus(Hb_Security_Status& from, Hb_Security_Status& to);

// Releases the key and clears every field.
void release_security_status(Hb_Security_Status& status);
void release_key_cache(Hb_Key_Cache& cache);
