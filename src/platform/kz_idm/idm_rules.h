// Identity rules: checking a rule and an identity record that a mechanism's
// translator built, matching them with the one-wildcard pattern language, and
// yielding the mapped local user.
//
// Patterns (registry and tokens), pattern P against value V:
//   no '*'        P equals V
//   "*"           always
//   "*S"          V ends with S
//   "R*"          V begins with R
//   "R*S"         V is at least as long as RS, begins with R and ends with S
// A pattern with more than one '*' makes its rule invalid.
#pragma once

#include "hostauth/common/sec_buffer.h"
#include "platform/kz_idm/idm_types.h"

struct idm_translator_s;

// Checks r and id, matches them and gives the mapped user in *out (a new text;
// empty for a denial rule). 0 on a match; 38 no match or an invalid rule or
// identity (the rule's fault bits stay in its status); 4 empty texts; 6 memory.
int idm__native_apply_rule(idm_rule_s* r, const idm_id_s* id, sec_buffer_s* out);

// Status 1 is accepted at once; another non-zero status gives 38. An
// unchecked rule gets its fault bits, or status 1 with the mapping token.
int idm__native_check_rule(idm_rule_s* r);
int idm__native_check_id(const idm_id_s* id);
int idm__native_match_rgy(const char* pattern, const char* value);
int idm__native_match_token(const char* pattern, const char* value);
int idm__native_get_mapping(const idm_rule_s* r, const idm_id_s* id, sec_buffer_s* out);
// Compares the last n characters of a and b from the end backwards.
int idm__strncmpr(const char* a, const char* b, int n);

// Copies a rule into the translator's cache (grown ten at a time) and points
// the entry at it.
int idm__native_cache_rule(idm_translator_s* t, idm_mapentry_s* e, const idm_rule_s* r);
// cl(rule, null) for every rule, then the array is cleared and released.
void idm__native_release_rule_list(idm_cleanup_t cl, int count, idm_rule_s* rules);
// Releases one mapping or group buffer's text; its length becomes 0.
void idm__release_buffer(sec_buffer_s* m);
