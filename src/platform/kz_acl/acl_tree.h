// Entry trees (one per sub-ACL) and their conversions to and from sub-ACLs,
// compiled ACL buffers and entry lists; buffer validation and byte-order
// conversion. Walks of trees are iterative, so a tree of any shape (entries
// added in sorted order form a list) never deepens the stack.
#pragma once

#include "hostauth/common/sec_buffer.h"
#include "platform/kz_acl/acl_types.h"

// A new cleared entry with permissions and type; for types 4 and 8 a copy of
// the mnemonic (1 to 16 characters), for 4, 8 and 16 a new copy of the
// identity; with to_utf8 both are converted to UTF-8 first. On failure
// *entry is null.
int sec__create_acle(kz_uint8_t type, kz_uint32_t permissions, const char* mnemonic, const char* identity,
                     int to_utf8, sec_acle_s** entry);
void sec__release_acle(sec_acle_s* entry);

// Adds a copy of the entry to the tree of its type (and mnemonic, ignoring
// case), appending a new tree to the array when there is none; duplicates are
// errors (43).
int sec__add_acle_to_trees(sec_acle_s* entry, sec_acltree_s*** trees, int* count);
// Inserts a copy of the entry. A duplicate is 43 when strict, else the
// existing entry takes the new permission bits.
int sec__add_acle_to_tree(int strict, sec_acle_s* entry, sec_acltree_s** tree);
// Releases the matching entry and leaves its node empty; 18 when none matches.
int sec__del_acle_from_tree(sec_acle_s* entry, sec_acltree_s* tree);
void sec__free_acltree(sec_acltree_s* tree);
// Frees every tree of the array, the last first, and the array.
void sec__free_acltrees(sec_acltree_s** trees, int count);

// The sub-ACL of a tree in a new allocation (*out null for a tree without
// entries).
int sec__acltree_to_subacl(sec_acltree_s* tree, sec_subacl_s** out);
// A complete buffer in new memory: the sub-ACLs of the trees from the last to
// the first (empty trees give none).
int sec__acltrees_to_acl(sec_acltree_s** trees, int count, sec_buffer_s* acl);
// The tree of one sub-ACL (in host order, lying whole within its buffer).
int sec__subacl_to_acltree(sec_subacl_s* sub, sec_acltree_s** tree);
// Moves the entries of a tree, in tree order, to the end of the list.
int sec__acltree_to_aclelist(sec_acltree_s* tree, sec_aclelist_s* list);

// The first sub-ACL of that type (and for types 4 and 8 that mnemonic,
// ignoring case), or null. 0, or 42 when the buffer's sub-ACL lengths reach
// beyond its end before one is found.
int sec__find_subacl(sec_buffer_s* acl, kz_uint8_t type, const char* mnemonic, sec_subacl_s** found);

// Validates a host-order buffer: 0, 42 (header or sub-ACL), 43 (an entry of
// the last sub-ACL).
int sec__check_acl_buffer(sec_buffer_s* acl);
// Converts a buffer in place to host order; with check, the result is
// validated (a host-order buffer is only validated).
int sec_convert_acl_to_host(int check, sec_buffer_s* acl);

namespace acl {
// The type letter of messages and dumps ('n', 'o', 'u', 'e', 'g'; '?').
char type_letter(kz_uint8_t type);
bool valid_type(kz_uint8_t type);
bool has_mechanism(kz_uint8_t type);
bool has_identity(kz_uint8_t type);
// A new node holding a copy of the entry, or null (message 89 recorded).
sec_acltree_s* new_tree_node(const sec_acle_s* e);
// Records the duplicate-entry message of the entry's type; returns 43.
int duplicate_entry(const sec_acle_s* e);
}  // namespace acl
