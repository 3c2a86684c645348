// Sends the instance's datagrams, with the test faults of FaultSettings
// (loss, duplication, reordering) applied when switched on.
#pragma once

#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "platform/kz_prm/config/env_settings.h"
#include "platform/kz_prm/config/node_table.h"
#include "platform/kz_prm/prm_types.h"
#include "platform/kz_prm/transport/udp_endpoint.h"

namespace kzprm {

class OutboundLink {
 public:
  // endpoint and stats must outlive the link.
  OutboundLink(UdpEndpoint& endpoint, const FaultSettings& faults, PrmStats& stats);

  // Sends header, payload and trailer (either may be empty) as one datagram to
  // one address; a datagram held back for reordering goes out after the next
  // one, or at the latest at the second settle() after it was held. Returns 0
  // or the errno of a failed send.
  int send(const Endpoint& to, std::span<const uint8_t> header, std::span<const uint8_t> payload,
           std::span<const uint8_t> trailer = {});

  // Called at the end of every outermost library call: flushes what has been
  // held back for a whole call.
  void settle();

  bool hasHeld() const { return !held_.empty(); }

 private:
  struct Held {
    Endpoint to;
    std::vector<uint8_t> bytes;
    bool aged = false;
  };
  int sendNow(const Endpoint& to, std::span<const uint8_t> header, std::span<const uint8_t> payload,
              std::span<const uint8_t> trailer);
  void flushHeld(bool onlyAged);
  bool chance(int percent);

  UdpEndpoint& endpoint_;
  FaultSettings faults_;
  PrmStats& stats_;
  std::mt19937_64 rng_;
  std::vector<Held> held_;
};

}  // namespace kzprm
