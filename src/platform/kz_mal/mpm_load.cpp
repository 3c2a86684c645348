/*
 * Brings one reserved slot's module into the process: it checks the file, opens it, finds mpm_init
 * and calls it. The slot is marked loaded only at the end, so a failure on the way leaves its
 * flags as they were.
 */
#include <dlfcn.h>
#include <pthread.h>
#include <sys/stat.h>

#include <cerrno>

#include "platform/kz_mal/mal_codes.h"
#include "platform/kz_mal/mal_state.h"
#include "platform/kz_mal/mal_trace.h"

// Takes no lock and does not look at SEC_SLOT_LOADED; a second call runs mpm_init again.
int sec__load_mpm(sec_mpm_slot_s* slot) {
  if (!slot || !slot->path) return mal::fail(mal::kLoad, mal::kMsgMpmStat, "", EINVAL);
  struct stat st;
  if (stat(slot->path, &st) != 0 || st.st_size == 0) {
    int e = errno;
    sec__trace_fmt(SEC_TRACE_ERRORS, 1, "module %s not usable (stat: %d)", slot->path, e);
    return mal::fail(mal::kLoad, mal::kMsgMpmStat, slot->path, e);
  }
  // RTLD_NOW makes unresolved functions fail here, not at a later call into the module.
  slot->handle = dlopen(slot->path, RTLD_NOW);
  if (!slot->handle) {
    int e = errno;
    const char* why = dlerror();
    sec__trace_fmt(SEC_TRACE_ERRORS, 1, "module %s not loaded: %s", slot->path, why ? why : "");
    return mal::fail(mal::kLoad, mal::kMsgMpmOpen, slot->path, e, why ? why : "<no error message>");
  }
  // Clears any older message, so that the one read below comes from dlsym.
  dlerror();
  void* init = dlsym(slot->handle, "mpm_init");
  if (!init) {
    int e = errno;
    const char* why = dlerror();
    // why may point into the loader's own storage, so it is used before dlclose can change it.
    int rc = mal::fail(mal::kLoad, mal::kMsgMpmInit, slot->path, e, why ? why : "<no error message>");
    dlclose(slot->handle);
    slot->handle = nullptr;
    sec__trace_fmt(SEC_TRACE_ERRORS, 1, "module %s has no mpm_init", slot->path);
    return rc;
  }
  sec__trace_fmt(SEC_TRACE_INFO, 1, "thread %lu: initialising module %s", static_cast<unsigned long>(pthread_self()),
                 slot->path);
  reinterpret_cast<int (*)(void)>(init)();
  sec__trace_fmt(SEC_TRACE_INFO, 1, "thread %lu: module %s initialised", static_cast<unsigned long>(pthread_self()),
                 slot->path);
  slot->flags |= SEC_SLOT_LOADED;
  return 0;
}
