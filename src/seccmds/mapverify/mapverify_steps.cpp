#include "seccmds/mapverify/mapverify_steps.h"

#include <dlfcn.h>
#include <pthread.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "hostauth/sync/rwlock.h"
#include "platform/kz_cu/cu_error.h"
#include "platform/kz_idm/idm_api.h"
#include "platform/kz_idm/idm_codes.h"
#include "platform/kz_idm/idm_mapfiles.h"
#include "platform/kz_idm/idm_rules.h"
#include "platform/kz_mal/mal_state.h"
#include "seccmds/mapverify/mapverify_messages.h"

namespace mapverify {

int detail_level = 0;

namespace {

sec_svc_token_s svc_buf;
sec_svc_token_s* svc_tkn = nullptr;
sec_mpm_slot_s* mpm_entry = nullptr;

constexpr std::size_t kNameCompare = 32;

void unlock(void* m) { pthread_mutex_unlock(static_cast<pthread_mutex_t*>(m)); }

}  // namespace

void setup_svctkn() {
  std::memset(&svc_buf, 0, sizeof svc_buf);
  svc_buf.tag = SEC_SVC_TOKEN_TAG;
  sec__simple_init(&svc_buf.mutex);
  svc_buf.flags |= 0x1;
  svc_buf.mech_data = nullptr;
  svc_tkn = &svc_buf;
}

int setup_mal(const char* name) {
  sec__kzs_init_once();
  setup_svctkn();
  int result = 0;
  pthread_mutex_lock(&SEC_STATE.mutex);
  pthread_cleanup_push(unlock, &SEC_STATE.mutex);
  int rc = sec__read_config();
  if (rc == 6) {
    print(stderr, kNoMemory);
    result = 6;
  } else if (rc == 21) {
    print(stderr, kConfigFailed);
    result = 21;
  } else if (rc) {
    print(stderr, kInternal, "sec__read_config", rc, "mapverify__setup_mal");
    result = 23;
  } else if (name && *name) {
    mpm_entry = nullptr;
    result = 4;
    for (sec_config_rec_s* r = SEC_STATE.recs; r; r = r->next) {
      if (std::strncmp(r->mnemonic, name, kNameCompare) != 0) continue;
      rc = sec__reserve_mpm(r, &mpm_entry);
      if (rc == 0) {
        result = 0;
        break;
      }
      if (rc == 6) {
        print(stderr, kNoMemory);
        result = 6;
        break;
      }
      if (rc == 21) {
        print(stderr, kConfigFailed);
        result = 21;
        break;
      }
      print(stderr, kInternal, "sec__reserve_mpm", rc, "mapverify__setup_mal");
      result = 23;
    }
    if (result == 4) print(stderr, kUnknownMech, name);
  }
  pthread_cleanup_pop(1);
  return result;
}

void list_mechs() {
  if (!SEC_STATE.recs) return;
  print(stdout, kMechList);
  for (sec_config_rec_s* r = SEC_STATE.recs; r; r = r->next) std::printf("\t %s\n", r->mnemonic);
}

int sec_load_mpm(sec_mpm_slot_s* slot) {
  struct stat st;
  if (stat(slot->path, &st) != 0 || st.st_size == 0) {
    print(stderr, kNoModule, slot->path);
    return 22;
  }
  slot->handle = dlopen(slot->path, RTLD_NOW);
  if (!slot->handle) {
    const char* why = dlerror();
    print(stderr, kModuleLoad, why ? why : " ", slot->path);
    return 22;
  }
  dlerror();
  void* init = dlsym(slot->handle, "mpm_init");
  if (!init) {
    const char* why = dlerror();
    std::string text = why ? why : " ";
    dlclose(slot->handle);
    slot->handle = nullptr;
    print(stderr, kModuleInit, text.c_str(), slot->path);
    return 22;
  }
  reinterpret_cast<int (*)(void)>(init)();
  slot->flags |= SEC_SLOT_LOADED;
  return 0;
}

int load_mpm(const char* name) {
  int result = 0;
  pthread_mutex_lock(&svc_tkn->mutex);
  pthread_cleanup_push(unlock, &svc_tkn->mutex);
  sec_status_s status;
  std::memset(&status, 0, sizeof status);
  sec_mech_data_s* data = nullptr;
  int rc = sec__check_mech_data(svc_tkn, mpm_entry, &data);
  if (rc == 6)
    print(stderr, kNoMemory);
  else if (rc)
    print(stderr, kInternal, "sec__check_mech_data", rc, "mapverify__load_mpm");
  rc = sec_load_mpm(mpm_entry);
  if (rc == 22) {
    print(stderr, kLoadFailed, name);
    result = 22;
  } else if (rc) {
    print(stderr, kInternal, "sec__load_mpm", rc, "mapverify__load_mpm");
    result = 23;
  }
  pthread_cleanup_pop(1);
  return result;
}

void display_entry(const idm_mapentry_s* e) {
  if (e->denial)
    std::printf("\t !%s ", e->identity);
  else
    std::printf("\t %s=%s ", e->identity, e->mapping ? e->mapping : "");
}

void display_map(const char* security_id, const idm_mapentry_s* e, const sec_buffer_s* mapping) {
  const bool mapped = mapping->length > 0 && mapping->value;
  if (!mapped && !e->denial) return;
  const char* user = mapped ? static_cast<const char*>(mapping->value) : "";
  if (detail_level <= 1) {
    if (mapped)
      print(stdout, kMapsLow, security_id, user);
    else
      print(stdout, kDeniedLow, security_id);
    return;
  }
  display_entry(e);
  if (mapped)
    print(stdout, kMapsTo, security_id, user);
  else
    print(stdout, kDenies, security_id);
}

int apply_rules(const char* name, const char* security_id, int count, idm_mapentry_s* entries) {
  idm_translator_t tr = nullptr;
  idm_cleanup_t cl = nullptr;
  if (_sec_idm_get_translator(name, &tr, &cl) == 4) {
    print(stderr, kInternal, "_sec_idm_get_translator", 4, "mapverify__apply_rules");
    return 23;
  }
  if (!tr || !cl) {
    print(stderr, kNoIdMapping);
    return 38;
  }
  for (int i = 0; i < count; ++i) {
    idm_mapentry_s* e = &entries[i];
    idm_rule_s rule;
    idm_id_s id;
    std::memset(&rule, 0, sizeof rule);
    std::memset(&id, 0, sizeof id);
    int rc = tr(e, security_id, &rule, &id);
    switch (rc) {
      case 0:
        break;
      case 4:
        cl(&rule, &id);
        print(stderr, kTranslatorParams);
        return 23;
      case 6:
        cl(&rule, &id);
        print(stderr, kNoMemory);
        return 6;
      case 31:
        cl(&rule, &id);
        std::printf("\t %s ", security_id);
        print(stdout, kInvalidNetId);
        return 31;
      case 32:
      case 38:
      case 39:
        cl(&rule, &id);
        if (rc == 39 ? detail_level >= 2 : detail_level >= 3) {
          display_entry(e);
          print(stdout, rc == 32 ? kBypassed : rc == 38 ? kNoMap : kInvalidRule);
        }
        continue;
      default:
        cl(&rule, &id);
        print(stderr, kTranslatorFailed, rc);
        return 23;
    }
    sec_buffer_s mapping{0, nullptr};
    rc = idm__native_apply_rule(&rule, &id, &mapping);
    cl(&rule, &id);
    switch (rc) {
      case 0:
        display_map(security_id, e, &mapping);
        idm__release_buffer(&mapping);
        return 0;
      case 4:
        print(stderr, kRuleParams);
        return 23;
      case 6:
        print(stderr, kNoMemory);
        return 6;
      case 38:
        if (detail_level >= 3) {
          display_entry(e);
          print(stdout, kNoMap);
        }
        continue;
      default:
        print(stderr, kRuleFailed, rc);
        return 23;
    }
  }
  print(stdout, kNoMapping, security_id);
  return 38;
}

int find_idmap(const char* name, const char* security_id) {
  idm_mapfiles_s* state = nullptr;
  int count = 0;
  idm_mapentry_s* entries = nullptr;
  int rc = idm__native_read_mapfiles(name, &state, &count, &entries);
  int result;
  if (rc == 0) {
    result = apply_rules(name, security_id, count, entries);
  } else if (rc == idm::kFileGone || rc == idm::kNoChange) {
    // kNoChange on a first read: none of the map files exists.
    print(stderr, kMapFiles);
    result = 21;
  } else {
    print(stderr, kInternal, "idm__native_read_mapfiles", rc, "mapverify__find_idmap");
    result = 23;
  }
  idm__native_release_entry_list(count, entries);
  idm__native_release_cachef(state);
  return result;
}

}  // namespace mapverify
