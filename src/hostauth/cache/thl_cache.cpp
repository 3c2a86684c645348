#include "hostauth/cache/thl_cache.h"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "hostauth/common/ascii.h"
#include "hostauth/common/sec_error.h"
#include "hostauth/file/file_utils.h"
#include "hostauth/file/utf8.h"
#include "hostauth/thl/thl_name.h"
#include "hostauth/thlist/thl_list_file.h"
#include "hostauth/token/host_token.h"

using namespace hostauth;

namespace {

int compare_names(const void *a, const void *b) {
  const auto *x = static_cast<const sec_thlist_s *>(a);
  const auto *y = static_cast<const sec_thlist_s *>(b);
  bool xn = x == nullptr || x->stl_hostname == nullptr;
  bool yn = y == nullptr || y->stl_hostname == nullptr;
  if (xn || yn)
    return yn - xn;  // a missing element or name sorts first
  return ascii_icompare(x->stl_hostname, y->stl_hostname);
}

void release_element(void *obj) {
  auto *e = static_cast<sec_thlist_s *>(obj);
  e->stl_next = nullptr;
  e->stl_prev = nullptr;
  sec__release_thlist(e);
}

void free_tree(rsearch_tree_t *tree) {
  if (tree == nullptr)
    return;
  sec__rst_clean(tree);
  std::memset(tree, 0, sizeof(*tree));
  std::free(tree);
}

void unlock_read(void *arg) { sec__unlock_read(static_cast<sec_rwlock_t>(arg)); }
void demote(void *arg) { sec__lock_demote(static_cast<sec_rwlock_t>(arg)); }

struct LookupState {
  sec_thlist_s key;
  std::size_t keylen;
  sec_buffer_t result;
};

void free_lookup(void *arg) {
  auto *s = static_cast<LookupState *>(arg);
  if (s->key.stl_hostname != nullptr)
    sec__safe_free(s->key.stl_hostname, s->keylen);
  s->key.stl_hostname = nullptr;
  free_token(s->result);
  s->result = nullptr;
}

// Seconds that must lie between a list's modification time and its load
// before the cache trusts the time to show every later change. The file
// system stamps files from a clock that can run a tick ahead of time(), and
// every change within one second leaves the same time: a list loaded sooner
// is read again at the next look-up.
constexpr std::uint64_t kSettledSeconds = 2;

// Loads the file into a new tree and swaps it in; the caller holds the write
// lock. loaded is the time of day taken before mtime was read.
int reload(sec_thlcache_t cache, std::uint32_t mtime, std::uint32_t loaded) {
  sec_thlist_s *list = nullptr;
  int rc = sec_get_thl_list_opts(&list, kListUnsorted | kListInMemory);
  if (rc != 0)
    return rc == kBadArg ? kInternal : rc;
  auto *tree = static_cast<rsearch_tree_t *>(std::calloc(1, sizeof(rsearch_tree_t)));
  if (tree == nullptr) {
    sec__release_thlist(list);
    return err_nomem("sec__get_thl_cache", sizeof(rsearch_tree_t));
  }
  int irc = sec__rst_init(tree, compare_names, release_element);
  if (irc != 0) {
    std::free(tree);
    sec__release_thlist(list);
    return err_internal(kNoMemory, "sec__rst_init", irc, "sec__get_thl_cache");
  }
  rc = sec__conv_thlist_to_rstree(list, &tree);
  if (rc != 0) {
    free_tree(tree);  // the old cache stays
    return rc;
  }
  free_tree(cache->stc_cache);
  cache->stc_cache = tree;
  cache->stc_tstamp = mtime;
  cache->stc_rstamp = loaded;
  return 0;
}

}  // namespace

kz_int32_t sec_init_thl_cache(sec_thlcache_t cache) {
  if (cache == nullptr)
    return err_param(kBadArg, "sec_init_thl_cache", 1, 0);
  std::memset(static_cast<void *>(cache), 0, sizeof(*cache));
  char *name = nullptr;
  int rc = sec__get_thl_filename(&name);
  if (rc != 0)
    return rc;
  std::snprintf(cache->stc_name, sizeof(cache->stc_name), "%s", name);
  sec__safe_free(name, kNameBlock);
  sec__lock_init(&cache->stc_mutex);
  return setup_utf8();
}

void sec_destroy_thl_cache(sec_thlcache_t cache) {
  if (cache == nullptr)
    return;
  free_tree(cache->stc_cache);
  cache->stc_cache = nullptr;
  sec__lock_destroy(&cache->stc_mutex);
  explicit_bzero(static_cast<void *>(cache), sizeof(*cache));
}

namespace {

// Whether the cache is current for a file of modification time mtime. A file
// changed within the second of the load (or stamped by a clock ahead of
// ours) counts as changed, so it is loaded once more later.
bool current_for(sec_thlcache_t cache, std::uint32_t mtime) {
  return cache->stc_tstamp == mtime &&
         std::uint64_t{cache->stc_rstamp} >= std::uint64_t{cache->stc_tstamp} + kSettledSeconds;
}

}  // namespace

kz_int32_t sec__test_thl_cache(sec_thlcache_t cache, std::uint32_t *newtime) {
  if (cache == nullptr)
    return err_param(kInternal, "sec__test_thl_cache", 1, 0);
  if (newtime == nullptr)
    return err_param(kInternal, "sec__test_thl_cache", 2, 0);
  int rc = sec__time_file(cache->stc_name, newtime);
  if (rc != 0)
    return rc;
  return current_for(cache, *newtime) ? 1 : 0;
}

kz_int32_t sec__conv_thlist_to_rstree(sec_thlist_s *thlist, rsearch_tree_t **tree) {
  if (tree == nullptr || *tree == nullptr) {
    sec__release_thlist(thlist);
    return err_param(kInternal, "sec__conv_thlist_to_rstree", 2, 0);
  }
  sec_thlist_s *e = thlist_tail(thlist);
  while (e != nullptr) {
    sec_thlist_s *prev = e->stl_prev;
    if (prev != nullptr)
      prev->stl_next = nullptr;
    e->stl_prev = nullptr;
    e->stl_next = nullptr;
    void *obj = e;
    int rc = sec__rst_insert(*tree, &obj);
    if (rc == 0) {
      // A later record of a name already taken. Of two records of one name
      // the first in the file is kept, as the list file's own look-up
      // (sec_get_host_token) takes the first: the daemon then trusts the
      // key every other reader of the list finds for the host, not another.
      release_element(e);
    } else if (rc != 1) {
      release_element(e);
      sec__release_thlist(prev != nullptr ? thlist : nullptr);
      return err_nomem("sec__rst_insert", 16);
    }
    e = prev;
  }
  return 0;
}

namespace {

// sec__get_thl_cache with the file's time already known (known non-null):
// only a reload looks at the file again.
kz_int32_t get_thl_cache(sec_thlcache_t cache, const std::uint32_t *known) {
  std::uint32_t mtime = 0;
  int rc;
  if (known != nullptr) {
    mtime = *known;
    rc = current_for(cache, mtime) ? 1 : 0;
  } else {
    rc = sec__test_thl_cache(cache, &mtime);
  }
  if (rc == 1)
    return 0;
  if (rc != 0)
    return rc;
  sec_rwlock_t lock = &cache->stc_mutex;
  sec__lock_promote(lock);
  pthread_cleanup_push(demote, lock);
  // Another thread may have reloaded while this one waited for the lock. The
  // load counts from before the file's time is read, so a change made after
  // that moment is never taken as loaded.
  const std::uint32_t loaded = static_cast<std::uint32_t>(time(nullptr));
  rc = sec__test_thl_cache(cache, &mtime);
  if (rc == 0)
    rc = reload(cache, mtime, loaded);
  else if (rc == 1)
    rc = 0;
  pthread_cleanup_pop(1);
  return rc;
}

kz_int32_t get_host_token(const char *hostname, sec_thlcache_t cache, const std::uint32_t *known,
                          sec_buffer_t *token) {
  static const char *kFunc = "sec_get_host_token_from_cache";
  if (hostname == nullptr || hostname[0] == '\0')
    return err_param(kBadArg, kFunc, 1, reinterpret_cast<std::uintptr_t>(hostname));
  if (cache == nullptr)
    return err_param(kBadArg, kFunc, 2, 0);
  if (token == nullptr || *token != nullptr)
    return err_param(kBadArg, kFunc, 3, reinterpret_cast<std::uintptr_t>(token));

  LookupState st{};
  st.result = static_cast<sec_buffer_t>(std::calloc(1, sizeof(sec_buffer_s)));
  if (st.result == nullptr)
    return err_nomem("sec_get_host_token_from_cache(1)", sizeof(sec_buffer_s));
  // The search element's name is the host name in UTF-8, as the tree holds
  // the names stored in the file (the caller's is in the local code set).
  // Whatever keeps it from being made, the conversion's own failure
  // included, is the failure to make the search element.
  int rc = setup_utf8();
  if (rc == 0)
    rc = sec__conv_str_to_utf8(hostname, std::strlen(hostname) + 1, &st.key.stl_hostname, &st.keylen);
  if (rc != 0) {
    free_lookup(&st);
    return err_nomem("sec_get_host_token_from_cache(2)", static_cast<long>(std::strlen(hostname) + 1));
  }

  sec_rwlock_t lock = &cache->stc_mutex;
  pthread_cleanup_push(free_lookup, &st);
  sec__lock_read(lock);
  pthread_cleanup_push(unlock_read, lock);
  rc = get_thl_cache(cache, known);
  if (rc == 0) {
    void *obj = &st.key;
    int frc = cache->stc_cache != nullptr ? sec__rst_find(cache->stc_cache, &obj) : 0;
    if (frc == 0) {
      rc = err_not_listed(hostname);
    } else if (frc == 1) {
      sec_buffer_t found = static_cast<sec_thlist_s *>(obj)->stl_id;
      if (found->length > 0) {
        st.result->value = std::malloc(static_cast<std::size_t>(found->length));
        if (st.result->value != nullptr) {
          std::memcpy(st.result->value, found->value, static_cast<std::size_t>(found->length));
          st.result->length = found->length;
        }
      }
      if (st.result->value == nullptr)
        rc = err_nomem("sec_get_host_token_from_cache(3)", found->length);
    } else {
      rc = err_internal(kInternal, "sec__rst_find", frc, kFunc);
    }
  }
  pthread_cleanup_pop(1);  // the read lock
  if (rc == 0) {
    *token = st.result;
    st.result = nullptr;
  }
  pthread_cleanup_pop(1);  // the search name, and the result on failure
  return rc;
}

}  // namespace

kz_int32_t sec__get_thl_cache(sec_thlcache_t cache) { return get_thl_cache(cache, nullptr); }

kz_int32_t sec_get_host_token_from_cache(const char *hostname, sec_thlcache_t cache, sec_buffer_t *token) {
  return get_host_token(hostname, cache, nullptr, token);
}

kz_int32_t sec_get_host_token_from_cache_at(const char *hostname, sec_thlcache_t cache, std::uint32_t mtime,
                                            sec_buffer_t *token) {
  return get_host_token(hostname, cache, &mtime, token);
}
