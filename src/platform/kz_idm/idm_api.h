// The outside identity-mapping library's entry points that callers of this
// system use.
#pragma once

#include "platform/kz_idm/idm_types.h"

// The translator and cleanup routines the module of mnemonic registered
// (exact comparison), or null in both when none did. 4 for a null mnemonic or
// output; otherwise 0. Thread-safe; touches no map-file state.
int _sec_idm_get_translator(const char* mnemonic, idm_translator_t* tr, idm_cleanup_t* cl);

// The library's set-up once idm__state is filled in; nothing to do in this
// library. Returns 0.
int sec__idm_clmap_init(void);
