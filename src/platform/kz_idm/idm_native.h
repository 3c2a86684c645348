// The native identity-mapping service: one translator record per mechanism
// mnemonic, holding the routines the mechanism's module registered, the
// mechanism's map entries and a cache of the rules built from them; and the
// service record idm__state through which the outside library dispatches.
//
// Locking: idm__native_state.mutex guards the record list; each record's
// mutex guards its routines, entries, rule cache and map-file state, and is
// held while map files are read and entries are tried (translators run under
// it). Any thread may register or map; cancellation releases the locks.
#pragma once

#include <pthread.h>

#include "hostauth/common/sec_buffer.h"
#include "platform/kz_idm/idm_mapfiles.h"
#include "platform/kz_idm/idm_types.h"

struct idm_translator_s {
  idm_translator_s* next;
  pthread_mutex_t mutex;
  char* mnemonic;
  idm_translator_t translator;
  idm_cleanup_t cleanup;
  idm_mapfiles_s* mapfiles;   // created on the first mapping
  int entry_count;
  idm_mapentry_s* entries;
  int rule_count;
  idm_rule_s* rules;          // grown ten at a time
};

struct idm_native_state_s {
  int count;
  pthread_mutex_t mutex;
  idm_translator_s* head;
};

typedef int (*idm_register_fn)(const char*, idm_translator_t, idm_cleanup_t);
typedef int (*idm_map_fn)(const char*, const char*, sec_buffer_s*);
typedef int (*idm_groups_fn)(const sec_buffer_s*, int*, sec_buffer_s**);

struct idm_state_s {
  pthread_mutex_t mutex;
  int initialised;            // 1 once filled in
  idm_native_state_s* native;
  idm_register_fn register_translator;
  idm_map_fn map_identity;
  idm_groups_fn get_groups;
};

extern idm_native_state_s idm__native_state;
extern idm_state_s idm__state;

// Initialises idm__native_state once per process.
void idm__native_state_init_once(void);

// Fills idm__state and then calls the outside library's sec__idm_clmap_init.
void idm__state_init(void);

// Registers, or replaces, the routines of mnemonic. Called by a mechanism
// module while it initialises. 0, 4, 6 or 23.
int idm__native_register_translator(const char* mnemonic, idm_translator_t tr, idm_cleanup_t cl);

// The record of mnemonic (exact comparison), or null; takes the state's mutex.
idm_translator_s* idm__native_find_translator(const char* mnemonic);

// Maps netid with the mechanism's map entries: 0 with the mapped user in *out
// (empty: no mapping, or a denial), 22 no translator, 31 netid rejected by the
// translator, or a map-file failure; otherwise the last translator result.
int idm__native_map_identity(const char* mnemonic, const char* netid, sec_buffer_s* out);

// The groups of a local user: the primary group first, then every other group
// listing the user. *groups is a new array of *count buffers (texts, released
// with idm__release_buffer and then free). 0, 6 or 15.
int idm__native_get_groups(const sec_buffer_s* user, int* count, sec_buffer_s** groups);
