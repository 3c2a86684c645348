// The keys of the management domain's messaging: each node's public key, read
// from the trusted host list under the node's host name, and this host's
// private key, each read again when its file is newer than the key held; the
// session key cache the messaging is started with. The stamps of the two files
// are taken at most once a second. Main thread.
#pragma once

#include <cstdint>

#include "platform/kz_mss/mss_key.h"
#include "platform/kz_skc/skc.h"

struct dm_key_slot {
  std::int64_t stamp = -2;  // of the file when the key was read (-1 missing, -2 never)
  sec_key_s key{};
  bool held() const { return key.value != nullptr; }
};

// The modification times of the trusted host list and of the local private
// key file (-1 when missing), refreshed now unless done within the second.
extern std::int64_t THL_timestamp, QKF_timestamp;
void dm_refresh_key_stamps(bool force = false);
// The key of a node of domain 1 or 2 (its slot made on first use), and this host's.
dm_key_slot* dm_node_key(int domain, std::uint16_t node);
dm_key_slot* dm_local_key();
// Reads the slot's key again when `stamp` is newer than the slot's: 0 nothing
// read, 1 read, -1 it could not be read (logged; the slot then holds none).
// host: the node whose public key it is, none for the local private key.
int get_key(std::int64_t stamp, dm_key_slot* slot, const char* host);
void dm_release_key(dm_key_slot* slot);
// Starts (or starts again) the session key cache with the local private key;
// false when it could not be started (see the caller for what that means).
bool start_key_cache(int* step, int* code);
void end_key_cache();
extern sec_skc_ctx_t skc_context;
// Every key and the cache released (tests, and the end of the messaging).
void dm_keys_reset();
