// The library state SEC_STATE: its one-time initialisation, the reading of
// the configuration file when it changed, the eight mechanism module slots
// (reservation, selection, look-up), module loading and the per-mechanism
// nodes of a service token.
//
// Locking: the state's mutex guards the records, the slot table and the slot
// count. sec__read_config, sec__reserve_mpm, sec__select_mpms and
// sec__read_reserve_select expect the caller to hold it; sec__get_mpm_entry
// and sec__check_mech_data2 take it themselves. A service token's mutex
// guards its node list and is held by the caller of sec__check_mech_data(2).
#pragma once

#include "platform/kz_mal/mal_types.h"

// Initialises SEC_STATE (mutex, slot locks, configuration path), the error
// capture's thread key and the "_SEA" trace component. Run it once per process
// through sec__kzs_init_once.
void sec__kzs_init(void);
void sec__kzs_init_once(void);

// Reads the configuration file when it changed since the last reading (an
// unchanged file, or one changed again within the second of the last reading,
// keeps the records). Every slot in use is marked stale first. An invalid file
// keeps the records in force and gives 21.
int sec__read_config(void);

// Finds the slot of the record's mechanism code (clearing its stale bit) or
// takes a free one; 21 when all eight are taken, 6 for memory.
int sec__reserve_mpm(sec_config_rec_s* rec, sec_mpm_slot_s** slot);

// A new array of the slots in use that are not stale, ended by a null
// pointer; the caller frees the array (not the slots).
int sec__select_mpms(sec_mpm_slot_s*** list);

// Reads the configuration, reserves a slot for every record in file order,
// and selects when list is not null.
int sec__read_reserve_select(sec_mpm_slot_s*** list);

// The slot in use with that code, or null.
sec_mpm_slot_s* sec__get_mpm_entry(int code);

// Loads the slot's module (dlopen, RTLD_NOW) and runs its "mpm_init"; the
// module stays loaded. 22 when the file is missing or empty, cannot be loaded
// or has no "mpm_init"; the slot stays reserved and not loaded.
int sec__load_mpm(sec_mpm_slot_s* slot);

// The token's node for the slot (or the slot of that code), made and put at
// the head of the list when missing. 6 memory; 8 no slot has the code.
int sec__check_mech_data(sec_svc_token_s* tkn, sec_mpm_slot_s* slot, sec_mech_data_s** node);
int sec__check_mech_data2(sec_svc_token_s* tkn, int code, sec_mech_data_s** node);
