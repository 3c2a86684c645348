// The trusted host list cache of the authentication daemon: the list's host
// entries in a search tree guarded by a reader-writer lock, reloaded whenever
// the list file's modification time shows that it changed, so a changed list
// takes effect at the next look-up. Any number of threads look up at once;
// the first that finds the cache stale promotes its lock and reloads while the
// others wait. A look-up costs one stat() of the list file and one search.
#pragma once

#include <cstdint>

#include "hostauth/common/sec_buffer.h"
#include "hostauth/sync/rwlock.h"
#include "hostauth/thlist/thl_list.h"
#include "hostauth/tree/rsearch_tree.h"

struct sec_thlcache_s {
  sec_rwlock_desc stc_mutex;  // guards the fields below
  char stc_name[4097];        // the list file name
  std::uint32_t stc_tstamp;   // file modification time when loaded; 0 before
  std::uint32_t stc_rstamp;   // time of day of the load (taken before the file's time); 0 before
  rsearch_tree_t *stc_cache;  // the loaded entries (elements of sec_thlist_s), or null
};
typedef struct sec_thlcache_s sec_thlcache_desc;
typedef struct sec_thlcache_s *sec_thlcache_t;

// Sets up an unused cache (the caller owns the memory): the file name from
// sec__get_thl_filename, the lock; nothing is loaded yet. Call once, before
// other threads use the cache.
kz_int32_t sec_init_thl_cache(sec_thlcache_t cache);

// Releases every entry and the lock and zeroes the cache; null is ignored.
// No other thread may use the cache any more.
void sec_destroy_thl_cache(sec_thlcache_t cache);

// *token (must be null) receives a copy of the host's token (released with
// sec_release_host_token); names compared ignoring ASCII case; 16 (2650-949)
// when not listed. Reloads first when the file changed; the cache keeps its
// old content when the file cannot be read. Blocking (lock, file); any thread;
// cancellation-safe.
kz_int32_t sec_get_host_token_from_cache(const char *hostname, sec_thlcache_t cache, sec_buffer_t *token);
// The same, for a caller that has just looked at the list file itself (its
// safety check): `mtime` is the modification time it found, so the look-up
// needs no stat() of its own unless the cache must be reloaded.
kz_int32_t sec_get_host_token_from_cache_at(const char *hostname, sec_thlcache_t cache, std::uint32_t mtime,
                                            sec_buffer_t *token);

// Reloads when the cache is not current; the caller holds the read lock and
// still holds it afterwards. 0 when current or reloaded.
kz_int32_t sec__get_thl_cache(sec_thlcache_t cache);

// 1 when the cache is current (the file's modification time is the one
// loaded, and the load came at least two seconds after it), 0 when not, or
// the code of the file's time test; *newtime receives the file's
// modification time.
kz_int32_t sec__test_thl_cache(sec_thlcache_t cache, std::uint32_t *newtime);

// Moves the elements of thlist into the set-up tree *tree in file order (the
// list is unsorted, last record first), so of two records of one name the
// first in the file is kept; the others are released. The list is consumed.
kz_int32_t sec__conv_thlist_to_rstree(sec_thlist_s *thlist, rsearch_tree_t **tree);
