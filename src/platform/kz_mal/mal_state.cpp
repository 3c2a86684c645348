/*
 * Keeps the process-wide table of mechanism modules in step with the configuration file, and gives
 * service tokens their nodes for those modules. sec__read_reserve_select drives a refresh:
 * sec__read_config marks the used slots stale, sec__reserve_mpm clears the mark for codes still in
 * the records, and sec__select_mpms lists the slots left unmarked. Slots live inside the static
 * SEC_STATE, so token nodes point at them without owning them.
 */
#include "platform/kz_mal/mal_state.h"

#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/kz_mal/error_capture.h"
#include "platform/kz_mal/mal_codes.h"
#include "platform/kz_mal/mal_config.h"
#include "platform/kz_mal/mal_trace.h"

sec_state_s SEC_STATE;

namespace {
pthread_once_t sec__init_once_block = PTHREAD_ONCE_INIT;
}

void sec__kzs_init(void) {
  // The zero fill makes the slots free (flags 0) and last_read "never read". It has to come before
  // the mutex and the slot locks are set up, as they lie in the same memory.
  std::memset(&SEC_STATE, 0, sizeof SEC_STATE);
  sec__simple_init(&SEC_STATE.mutex);
  pthread_mutex_lock(&SEC_STATE.mutex);
  for (sec_mpm_slot_s& s : SEC_STATE.slots) sec__lock_init(&s.lock);
  const char* path = sec__choose_config_path();
  SEC_STATE.cfg_path = strdup(path);
  pthread_mutex_unlock(&SEC_STATE.mutex);
  sec__error_init();
  sec__trace_register_dizur();
}

void sec__kzs_init_once(void) { pthread_once(&sec__init_once_block, sec__kzs_init); }

int sec__read_config(void) {
  for (sec_mpm_slot_s& s : SEC_STATE.slots)
    if (s.flags) s.flags |= SEC_SLOT_STALE;
  std::time_t mtime = 0;
  off_t size = 0;
  int rc = sec__check_cfg_file(&mtime, &size);
  if (rc) return rc;
  // With last_read 1000, an mtime of 1000 keeps the records and 1001 reads the file again.
  if (SEC_STATE.last_read != 0 && SEC_STATE.last_read >= mtime) return 0;
  sec_config_rec_s* list = nullptr;
  int count = 0;
  rc = sec__read_config_file(static_cast<int>(size), &list, &count);
  if (rc) return rc;
  // The old records are freed only once the new list is complete, so a failed reading leaves them
  // usable.
  sec__free_config_recs(SEC_STATE.recs);
  SEC_STATE.recs = list;
  SEC_STATE.rec_count = count;
  SEC_STATE.last_read = std::time(nullptr);
  return 0;
}

int sec__reserve_mpm(sec_config_rec_s* rec, sec_mpm_slot_s** slot) {
  *slot = nullptr;
  int take = -1;
  if (SEC_STATE.slots_used == 0) {
    take = 0;
  } else {
    int examined = 0, seen = 0, first_free = -1;
    for (int i = 0; i < SEC_MAX_MPMS; ++i) {
      ++examined;
      sec_mpm_slot_s& s = SEC_STATE.slots[i];
      if (s.flags) {
        ++seen;
        if (s.code == rec->code) {
          // A known code keeps the mnemonic and path its slot was reserved with; only the stale
          // mark goes.
          s.flags &= ~SEC_SLOT_STALE;
          *slot = &s;
          return 0;
        }
      } else if (first_free < 0) {
        first_free = i;
      }
      // All used slots have been met, so the rest are free. With slots 0 to 2 in use the loop
      // stops with examined 3 and no gap, and slot 3 is taken; with 0 and 2 in use, first_free
      // gives 1.
      if (seen == SEC_STATE.slots_used) break;
    }
    if (first_free >= 0)
      take = first_free;
    else if (examined < SEC_MAX_MPMS)
      take = examined;
    else
      return mal::fail(mal::kConfig, mal::kMsgConfig);
  }
  sec_mpm_slot_s& s = SEC_STATE.slots[take];
  // Both copies are made before the slot is touched, so running out of memory leaves it free and
  // the count unchanged. path is null when either copy failed.
  char* mnemonic = strdup(rec->mnemonic);
  char* path = mnemonic ? strdup(rec->path) : nullptr;
  if (!path) {
    std::free(mnemonic);
    return mal::fail(mal::kNoMemory, mal::kMsgNoMemory);
  }
  std::free(s.mnemonic);
  std::free(s.path);
  s.code = rec->code;
  s.mnemonic = mnemonic;
  s.path = path;
  s.handle = nullptr;
  s.flags = SEC_SLOT_RESERVED;
  ++SEC_STATE.slots_used;
  sec__trace_fmt(SEC_TRACE_INFO, 2, "slot %d reserved for %s (0x%08x)", take, mnemonic, rec->code);
  *slot = &s;
  return 0;
}

// The extra zeroed element is the closing null pointer; the bound on n below keeps it from being
// overwritten.
int sec__select_mpms(sec_mpm_slot_s*** list) {
  *list = static_cast<sec_mpm_slot_s**>(std::calloc(static_cast<std::size_t>(SEC_STATE.slots_used) + 1,
                                                    sizeof(sec_mpm_slot_s*)));
  if (!*list) return mal::fail(mal::kNoMemory, mal::kMsgNoMemory);
  int n = 0;
  for (sec_mpm_slot_s& s : SEC_STATE.slots)
    if (s.flags && !(s.flags & SEC_SLOT_STALE) && n < SEC_STATE.slots_used) (*list)[n++] = &s;
  sec__trace_fmt(SEC_TRACE_INFO, 2, "%d slots selected", n);
  return 0;
}

int sec__read_reserve_select(sec_mpm_slot_s*** list) {
  int rc = sec__read_config();
  if (rc) return rc;
  for (sec_config_rec_s* r = SEC_STATE.recs; r; r = r->next) {
    sec_mpm_slot_s* slot = nullptr;
    if ((rc = sec__reserve_mpm(r, &slot))) return rc;
  }
  return list ? sec__select_mpms(list) : 0;
}

// Stale slots are found too, since any non-zero flags match. The pointer stays valid after the
// unlock, being into the static table, but the slot's fields are then no longer guarded.
sec_mpm_slot_s* sec__get_mpm_entry(int code) {
  sec__kzs_init_once();
  sec_mpm_slot_s* found = nullptr;
  pthread_mutex_lock(&SEC_STATE.mutex);
  for (sec_mpm_slot_s& s : SEC_STATE.slots)
    if (s.flags && s.code == static_cast<std::uint32_t>(code)) {
      found = &s;
      break;
    }
  pthread_mutex_unlock(&SEC_STATE.mutex);
  return found;
}

namespace {

int make_node(sec_svc_token_s* tkn, sec_mpm_slot_s* slot, sec_mech_data_s** node) {
  auto* n = static_cast<sec_mech_data_s*>(std::calloc(1, sizeof(sec_mech_data_s)));
  if (!n) return mal::fail(mal::kNoMemory, mal::kMsgNoMemory);
  n->slot = slot;
  n->next = tkn->mech_data;
  tkn->mech_data = n;
  *node = n;
  sec__trace_fmt(SEC_TRACE_INFO, 2, "mechanism data made for %s (0x%08x)", slot->mnemonic ? slot->mnemonic : "",
                 slot->code);
  return 0;
}

}  // namespace

int sec__check_mech_data(sec_svc_token_s* tkn, sec_mpm_slot_s* slot, sec_mech_data_s** node) {
  *node = nullptr;
  if (!tkn || !slot) return mal::fail(mal::kBadMech, mal::kMsgBadMechCode);
  for (sec_mech_data_s* n = tkn->mech_data; n; n = n->next)
    if (n->slot == slot) {
      *node = n;
      return 0;
    }
  return make_node(tkn, slot, node);
}

int sec__check_mech_data2(sec_svc_token_s* tkn, int code, sec_mech_data_s** node) {
  *node = nullptr;
  if (!tkn) return mal::fail(mal::kBadMech, mal::kMsgBadMechCode);
  for (sec_mech_data_s* n = tkn->mech_data; n; n = n->next)
    if (n->slot && n->slot->code == static_cast<std::uint32_t>(code)) {
      *node = n;
      return 0;
    }
  // The caller holds the token's mutex and this look-up takes the state's, so the lock order is
  // token first, then state.
  sec_mpm_slot_s* slot = sec__get_mpm_entry(code);
  if (!slot) return mal::fail(mal::kBadMech, mal::kMsgBadMechCode);
  return make_node(tkn, slot, node);
}
