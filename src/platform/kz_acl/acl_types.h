// Records of the ACL library: entries, permission templates and their sets,
// entry lists, entry trees, sub-ACLs inside a compiled buffer, group sets and
// identity expanders.
#pragma once

#include <cstdint>

#include "hostauth/common/sec_buffer.h"

typedef std::uint8_t kz_uint8_t;

// Entry types (also the sub-ACL types of a compiled buffer).
inline constexpr kz_uint8_t SEC_ACLE_UNAUTH = 1;    // 'n': any unauthenticated client
inline constexpr kz_uint8_t SEC_ACLE_ANYOTHER = 2;  // 'o': any other authenticated client
inline constexpr kz_uint8_t SEC_ACLE_USER = 4;      // 'u': one identity of one mechanism
inline constexpr kz_uint8_t SEC_ACLE_EXPANDED = 8;  // 'e': an identity pattern of one mechanism
inline constexpr kz_uint8_t SEC_ACLE_GROUP = 16;    // 'g': a named group

inline constexpr int SEC_ACL_MNEMONIC_MAX = 16;

// One entry. Records made by the parser point into the parsed text; records
// made by the trees and the editing interface own their identity (malloc).
struct sec_acle_s {
  kz_uint32_t permissions;
  char mnemonic[SEC_ACL_MNEMONIC_MAX + 1];  // lower case, types 4 and 8; else empty
  kz_uint8_t type;                          // 0: no entry (blank or comment line)
  char* identity;                           // types 4, 8, 16; else null
};

struct sec_perm_template_s {
  kz_uint32_t bit;
  char letter;
  char name[14];
  char description[65];
};

struct sec_perm_set_s {
  int count;
  sec_perm_template_s* templates;
};

// An entry list; it owns its entries.
struct sec_aclelist_s {
  int count;
  sec_acle_s** entries;
};

// A node of an entry tree (one tree per sub-ACL): types 4 and 16 form a binary
// search tree by identity ignoring case, type 8 a list along the right links in
// insertion order, types 1 and 2 one node. A node's entry may be null after a
// deletion.
struct sec_acltree_s {
  sec_acle_s* entry;
  sec_acltree_s* left;
  sec_acltree_s* right;
};

// A sub-ACL inside a compiled buffer is addressed by a pointer to its first
// byte. Every sub-ACL pointer this library hands around was checked to lie
// with its whole length inside its buffer.
typedef std::uint8_t sec_subacl_s;

// One group of a group set; value is not read by the evaluation.
struct sec_acl_group_s {
  kz_uint32_t value;
  char* name;
};

// Decides whether a client identity matches an expanded entry's pattern: 0 for
// a match. It may record an error object; the caller clears it.
typedef int (*sec_id_expander_t)(const char* identity, const char* pattern);
