#include "platform/kz_idm/idm_api.h"

#include <pthread.h>

#include "platform/kz_idm/idm_codes.h"
#include "platform/kz_idm/idm_native.h"

int _sec_idm_get_translator(const char* mnemonic, idm_translator_t* tr, idm_cleanup_t* cl) {
  if (!mnemonic || !tr || !cl)
    return idm::fail(idm::kBadArg, idm::kMsgBadParam, "_sec_idm_get_translator", !mnemonic ? 1 : !tr ? 2 : 3, "0");
  *tr = nullptr;
  *cl = nullptr;
  if (idm_translator_s* t = idm__native_find_translator(mnemonic)) {
    pthread_mutex_lock(&t->mutex);
    *tr = t->translator;
    *cl = t->cleanup;
    pthread_mutex_unlock(&t->mutex);
  }
  return 0;
}

int sec__idm_clmap_init(void) { return 0; }
