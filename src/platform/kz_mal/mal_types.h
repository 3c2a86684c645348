// Records of the security library's mechanism layer: status records, the
// library state with its configuration records and eight mechanism module
// slots, service tokens with their per-mechanism nodes, and the privilege set
// of a client identity buffer.
#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <cstdint>
#include <ctime>

#include "hostauth/common/sec_buffer.h"
#include "hostauth/sync/rwlock.h"

// A failure status as mechanism modules and callers exchange it.
struct sec_status_s {
  std::int32_t maj_stat;
  std::int32_t min_stat;
  std::uint32_t mech_code;
  char desc[64];
};

inline constexpr int SEC_MAX_MPMS = 8;

// Flags of a mechanism module slot.
inline constexpr std::uint32_t SEC_SLOT_RESERVED = 0x1;
inline constexpr std::uint32_t SEC_SLOT_LOADED = 0x2;
inline constexpr std::uint32_t SEC_SLOT_STALE = 0x80000000u;

// Options of a configuration record.
inline constexpr std::uint32_t SEC_CFG_OPT_I = 0x1;
inline constexpr std::uint32_t SEC_CFG_OPT_U = 0x2;

struct sec_mpm_slot_s {
  std::uint32_t reserved1;
  std::uint32_t flags;       // 0 free, else SEC_SLOT_* bits
  sec_rwlock_s lock;         // for the slot's users; initialised once
  std::uint32_t code;        // mechanism code
  std::uint32_t reserved2;
  char* mnemonic;            // own copy
  char* path;                // own copy of the module path
  void* handle;              // the dynamic loader's handle, or null
};

struct sec_config_rec_s {
  std::uint32_t reserved;
  std::uint32_t code;
  std::uint32_t priority;
  std::uint32_t options;     // SEC_CFG_OPT_* bits
  char* mnemonic;            // own copy
  char* path;                // own copy
  sec_config_rec_s* prev;
  sec_config_rec_s* next;
};

// The process's library state, SEC_STATE. Its mutex guards every other field.
struct sec_state_s {
  pthread_mutex_t mutex;
  char* cfg_path;            // chosen once at initialisation
  std::time_t last_read;     // clock time of the last reading, 0 before the first
  int rec_count;
  sec_config_rec_s* recs;    // in file order
  int slots_used;
  sec_mpm_slot_s slots[SEC_MAX_MPMS];
};

extern sec_state_s SEC_STATE;

inline constexpr std::uint32_t SEC_SVC_TOKEN_TAG = 0x73657276u;  // "serv"
inline constexpr std::uint32_t SEC_CTX_TOKEN_TAG = 0x636F6E74u;  // "cont"

struct sec_mech_data_s {
  std::uint32_t data1;       // the mechanism's own words, zero when made
  std::uint32_t data2;
  sec_mpm_slot_s* slot;
  sec_mech_data_s* next;
};

// A service token; its mutex guards the node list.
struct sec_svc_token_s {
  std::uint32_t tag;         // SEC_SVC_TOKEN_TAG
  pthread_mutex_t mutex;
  std::uint32_t flags;
  std::uint32_t word1;
  std::uint32_t word2;
  sec_mech_data_s* mech_data;
};

// The privilege set carried in a client identity buffer.
struct sec_privset_info_s {
  char* name;                // the client's network identity
  char* name2;               // second name, or null
  std::int32_t group_count;
  sec_buffer_s* groups;      // group_count texts (length counts the NUL)
};
