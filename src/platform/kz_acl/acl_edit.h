// The public editing and listing interface of compiled ACL buffers, and the
// diagnostic dumps. Buffers made or grown here are in host byte order and
// belong to the caller until sec_release_acl; entries handed out own their
// identity and are released with sec_release_acle; lists own their entries.
// A failed add or delete leaves the caller's buffer as it was (or empty again
// when it had just been created empty).
#pragma once

#include "hostauth/common/sec_buffer.h"
#include "platform/kz_acl/acl_types.h"

int sec_create_acle(kz_uint8_t type, kz_uint32_t permissions, const char* mnemonic, const char* identity,
                    sec_acle_s** entry);
void sec_release_acle(sec_acle_s* entry);
// The entry's mechanism and identity converted to the application's code set,
// new texts owned by the caller (both null for types 1 and 2).
int sec_display_acle_id(sec_acle_s* entry, char** mnemonic, char** identity);

int sec_list_acl(sec_buffer_s* acl, sec_aclelist_s* list);
// For types 4 and 8 a null mnemonic lists every sub-ACL of the type.
int sec_list_acl_by_type(sec_buffer_s* acl, kz_uint8_t type, const char* mnemonic, sec_aclelist_s* list);
void sec_release_aclelist(sec_aclelist_s* list);

// Adds the entry, or gives the entry of the same type, mechanism and identity
// (ignoring case) the new permission bits.
int sec_add_acle_to_acl(sec_acle_s* entry, sec_buffer_s* acl);
// Removes the entry of the same type, mechanism and identity; 18 when none.
int sec_del_acle_from_acl(sec_acle_s* entry, sec_buffer_s* acl);
// Frees the bytes and leaves the empty ACL; 42 (nothing freed) for a buffer
// that does not start with 0x85.
int sec_release_acl(sec_buffer_s* acl);

// Dumps to standard error (a failed sub-ACL conversion to standard output).
void sec__dump_acle(sec_acle_s* entry, sec_perm_set_s* perms, const char* prefix);
void sec__dump_acltree(sec_acltree_s* tree, const char* prefix);
void sec__dump_subacl(sec_subacl_s* sub, const char* prefix);
void sec__dump_acl(sec_buffer_s* acl);
