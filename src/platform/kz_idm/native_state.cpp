#include <pthread.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/kz_idm/idm_api.h"
#include "platform/kz_idm/idm_codes.h"
#include "platform/kz_idm/idm_native.h"
#include "platform/kz_idm/idm_trace.h"

idm_native_state_s idm__native_state;
idm_state_s idm__state;

namespace {

pthread_once_t idm__native_init_once_block = PTHREAD_ONCE_INIT;

void idm__native_state_init() {
  std::memset(&idm__native_state, 0, sizeof idm__native_state);
  pthread_mutex_init(&idm__native_state.mutex, nullptr);
}

void unlock(void* m) { pthread_mutex_unlock(static_cast<pthread_mutex_t*>(m)); }

}  // namespace

void idm__native_state_init_once(void) { pthread_once(&idm__native_init_once_block, idm__native_state_init); }

void idm__state_init(void) {
  IdmRoutineTrace trace("idm__state_init");
  std::memset(&idm__state, 0, sizeof idm__state);
  pthread_mutex_init(&idm__state.mutex, nullptr);
  pthread_mutex_lock(&idm__state.mutex);
  idm__native_state_init_once();
  idm__state.initialised = 1;
  idm__state.native = &idm__native_state;
  idm__state.register_translator = idm__native_register_translator;
  idm__state.map_identity = idm__native_map_identity;
  idm__state.get_groups = idm__native_get_groups;
  pthread_mutex_unlock(&idm__state.mutex);
  sec__idm_clmap_init();
}

idm_translator_s* idm__native_find_translator(const char* mnemonic) {
  idm__native_state_init_once();
  idm_translator_s* found = nullptr;
  pthread_mutex_lock(&idm__native_state.mutex);
  for (idm_translator_s* t = idm__native_state.head; t && mnemonic; t = t->next)
    if (std::strcmp(t->mnemonic, mnemonic) == 0) {
      found = t;
      break;
    }
  pthread_mutex_unlock(&idm__native_state.mutex);
  return found;
}

int idm__native_register_translator(const char* mnemonic, idm_translator_t tr, idm_cleanup_t cl) {
  idm__trace_register_kzidm();
  if (idm__trace_level(IDM_TRACE_API) >= 8)
    idm__trace_fmt(IDM_TRACE_API, 8, "idm__native_register_translator: entry %s %p %p", mnemonic ? mnemonic : "<null>",
                   reinterpret_cast<void*>(tr), reinterpret_cast<void*>(cl));
  else
    idm__trace_fmt(IDM_TRACE_API, 1, "idm__native_register_translator: entry");
  if (!mnemonic || !*mnemonic || !tr || !cl) {
    int pos = !mnemonic || !*mnemonic ? 1 : !tr ? 2 : 3;
    int rc = idm::fail(idm::kBadArg, idm::kMsgBadParam, "idm__native_register_translator", pos, "0");
    idm__trace_routine_end("idm__native_register_translator", rc);
    return rc;
  }
  idm__native_state_init_once();
  int rc = 0;
  pthread_mutex_lock(&idm__native_state.mutex);
  pthread_cleanup_push(unlock, &idm__native_state.mutex);
  bool replaced = false;
  for (idm_translator_s* t = idm__native_state.head; t && !replaced; t = t->next) {
    pthread_mutex_lock(&t->mutex);
    if (std::strcmp(t->mnemonic, mnemonic) == 0) {
      t->translator = tr;
      t->cleanup = cl;
      replaced = true;
    }
    pthread_mutex_unlock(&t->mutex);
  }
  if (!replaced) {
    auto* t = static_cast<idm_translator_s*>(std::calloc(1, sizeof(idm_translator_s)));
    if (!t) {
      rc = idm::fail(idm::kNoMemory, idm::kMsgNoMemory, "idm__native_register_translator",
                     static_cast<int>(sizeof(idm_translator_s)));
    } else if (int e = pthread_mutex_init(&t->mutex, nullptr)) {
      rc = e == ENOMEM ? idm::fail(idm::kNoMemory, idm::kMsgNoMemory, "idm__native_register_translator",
                                   static_cast<int>(sizeof(pthread_mutex_t)))
           : e == EAGAIN ? idm::fail(idm::kInternal, idm::kMsgNoResources)
                         : idm::fail(idm::kInternal, idm::kMsgInternal, "pthread_mutex_init", e,
                                     "idm__native_register_translator");
      std::free(t);
    } else if (!(t->mnemonic = strdup(mnemonic))) {
      rc = idm::fail(idm::kNoMemory, idm::kMsgNoMemory, "idm__native_register_translator",
                     static_cast<int>(std::strlen(mnemonic) + 1));
      pthread_mutex_destroy(&t->mutex);
      std::free(t);
    } else {
      t->translator = tr;
      t->cleanup = cl;
      t->next = idm__native_state.head;
      idm__native_state.head = t;
      ++idm__native_state.count;
    }
  }
  pthread_cleanup_pop(1);
  idm__trace_routine_end("idm__native_register_translator", rc);
  return rc;
}
