// One security context: either end of an authenticated session.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kz_sec/handle_table.h"

namespace kzsec {

struct Context {
  enum class State { kNew, kAwaitingServer, kComplete, kRefused };

  std::mutex mutex;  // held while the context is read or changed
  bool server = false;
  unsigned transport = 0;  // SEC_F_LOCAL or SEC_F_REMOTE
  std::uint32_t mechanism = 0;
  State state = State::kNew;
  bool protect = false;
  // Server: the peer as the kernel tells it.
  bool have_peer_cred = false;
  uid_t peer_uid = 0;
  pid_t peer_pid = 0;
  std::string peer_address;
  // Server: the identities of a complete context.
  std::string network_identity, mapped_identity;
  // Both: the session key; the client's random part while it waits.
  std::vector<std::uint8_t> key, nonce;
  std::string target_host;

  ~Context();
};

HandleTable<Context>& contexts();

}  // namespace kzsec
