// Records of the identity-mapping service that mechanism modules see: map
// entries read from the identity map files, the rule and identity records a
// module's translator fills, and the translator and cleanup routines a module
// registers for its mnemonic (idm__native_register_translator, idm_native.h).
//
// Contract of a module's routines:
// - translator(e, netid, r, id): with a map entry e, fills r (cleared by the
//   caller) from the entry and id from the network identity netid; with a null
//   e, r already holds the entry's cached rule and only id is filled. Results:
//   0 both filled; 4 invalid parameters; 6 memory; 31 netid is not valid for
//   the mechanism (the search stops); 32 the entry's "localhost" keyword cannot
//   be resolved (the entry is skipped); 38 the entry does not apply; 39 the
//   entry is not a valid rule. It runs under its translator record's mutex.
// - cleanup(r, id): releases what the translator allocated inside r and id
//   (malloc'ed texts, token arrays, the mapping buffer); either may be null.
#pragma once

#include <pthread.h>

#include <cstdint>

#include "hostauth/common/sec_buffer.h"

// One line of a map file: "<mnemonic>:<identity>=<mapping>" or
// "<mnemonic>:!<identity>" (a denial).
struct idm_mapentry_s {
  std::uint32_t read_time;   // time of day in seconds when the line was read
  std::uint32_t denial;      // 1 for a denial entry
  char* identity;            // the network identity pattern
  char* mapping;             // the local user; null for a denial
  std::uint32_t rule_index;  // 1-based index into the translator's rule cache; 0 none
};

// Fault bits of idm_rule_s::status (0 unchecked, 1 valid).
inline constexpr std::uint16_t IDM_RULE_UNCHECKED = 0;
inline constexpr std::uint16_t IDM_RULE_VALID = 1;
inline constexpr std::uint16_t IDM_RULE_AMBIGUOUS = 0x0002;
inline constexpr std::uint16_t IDM_RULE_NO_TOKENS = 0x0004;
inline constexpr std::uint16_t IDM_RULE_NO_REGISTRY = 0x0008;
inline constexpr std::uint16_t IDM_RULE_EMPTY_MAPPING = 0x0010;
inline constexpr std::uint16_t IDM_RULE_WILDCARDS = 0x0020;  // also: rejected by the translator

struct idm_rule_s {
  std::uint16_t status;
  std::uint16_t map_token;   // 1-based identity token that is the mapped user; 0 literal
  char* rgy_id;              // must equal the identity's registry id
  char* rgy;                 // registry pattern, at most one '*'
  std::uint32_t count;       // token patterns
  char** tokens;             // each with at most one '*'
  sec_buffer_s* mapping;     // the local user (text, length); null for a denial
};

struct idm_id_s {
  char* rgy_id;
  char* rgy;
  std::uint32_t count;
  char** tokens;
};

typedef int (*idm_translator_t)(const idm_mapentry_s* e, const char* netid, idm_rule_s* r, idm_id_s* id);
typedef void (*idm_cleanup_t)(idm_rule_s* r, idm_id_s* id);
