// Permission evaluation on a compiled buffer (read in place, never changed,
// nothing allocated) and the table of identity expanders that mechanisms
// register for their expanded entries. Evaluation may run in any number of
// threads; the table takes its mutex, and an expander is called outside it.
#pragma once

#include "hostauth/common/sec_buffer.h"
#include "platform/kz_acl/acl_types.h"

// Adds an expander for a mnemonic of 1 to 16 characters; a second
// registration of the same mnemonic is never reached by look-ups.
int sec__register_id_expander(const char* mnemonic, sec_id_expander_t function);
// The first expander registered for mnemonic (ignoring case), or null; 0.
int sec__get_id_expander(const char* mnemonic, sec_id_expander_t* function);

// The permission bits of the entry of one type (1, 2, 4 or 8) that matches:
// 43 (message 134) when none does; 42 for a buffer that is not a valid one.
int sec__single_acle_perm(sec_buffer_s* acl, kz_uint8_t type, const char* mnemonic, const char* identity,
                          kz_uint32_t* permissions);
// The OR of the permission bits of the group entries of the named groups; 43
// when none matched (a count of 0 gives 0).
int sec__group_acles_perm(sec_buffer_s* acl, int count, sec_acl_group_s* groups, kz_uint32_t* permissions);
