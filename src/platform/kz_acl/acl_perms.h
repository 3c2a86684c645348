// Permission templates: the letters of a text ACL and the bits they grant.
// The default set has eleven templates (r w c x C q l e d v s, bits 0x001 to
// 0x400); letters are case-sensitive. Wherever a set argument is null, the
// default set is used.
#pragma once

#include "platform/kz_acl/acl_types.h"

extern sec_perm_template_s acl__default_perm_list[11];
extern sec_perm_set_s acl__default_perm_set;

// ORs the bit of each letter into entry->permissions (not cleared first); 36 at
// the first letter no template has.
int sec__translate_perms(const char* letters, sec_perm_set_s* set, sec_acle_s* entry);
// For every set bit from bit 0 up, the letter of the first template with that
// bit; letters needs 33 bytes. 36 at the first bit no template has (the text
// is then incomplete).
int sec__translate_bitmask(kz_uint32_t mask, sec_perm_set_s* set, char* letters);

// Public forms: 4 for a null output; a null input gives an empty result.
int sec_translate_perms(const char* letters, sec_perm_set_s* set, kz_uint32_t* mask);
int sec_translate_bitmask(kz_uint32_t mask, sec_perm_set_s* set, char* letters);
