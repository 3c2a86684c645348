// The steps of mapverify; each returns 0 or the command's exit code and
// prints its own messages.
#pragma once

#include "platform/kz_idm/idm_types.h"
#include "platform/kz_mal/mal_types.h"

namespace mapverify {

// Output detail: 1 low, 2 medium, 3 high.
extern int detail_level;

// The command's service token.
void setup_svctkn();
// Initialises the library state, reads the configuration file and, for a
// non-empty name, reserves the slot of the first record with that mnemonic
// (compared over at most 32 characters).
int setup_mal(const char* name);
// The configured mechanisms' mnemonics, in file order.
void list_mechs();
// Attaches the reserved slot to the service token and loads its module.
int load_mpm(const char* name);
// The command's own module loader: stat, dlopen, "mpm_init".
int sec_load_mpm(sec_mpm_slot_s* slot);
// Reads the mechanism's map entries and applies them to security_id.
int find_idmap(const char* name, const char* security_id);
int apply_rules(const char* name, const char* security_id, int count, idm_mapentry_s* entries);
void display_entry(const idm_mapentry_s* e);
void display_map(const char* security_id, const idm_mapentry_s* e, const sec_buffer_s* mapping);

}  // namespace mapverify
