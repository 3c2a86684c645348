// Sends the instance's datagrams, with the test faults of FaultSettings
// (loss, duplication, reordering) applied when switched on. Datagrams are
// collected during one library call and handed to the kernel together at its
// end (settle), in the order they were made.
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

  // Queues header, payload and trailer (either may be empty; the bytes are
  // copied) as one datagram to one address; a datagram held back for
  // reordering goes out after the next one, or at the latest at the second
  // settle() after it was held.
  void send(const Endpoint& to, std::span<const uint8_t> header, std::span<const uint8_t> payload,
            std::span<const uint8_t> trailer = {});

  // Called at the end of every outermost library call: sends what was queued
  // and what has been held back for a whole call. Returns the errno of the
  // first datagram the kernel did not take, else 0.
  int settle();

  // Datagrams queued and not yet sent.
  size_t queued() const { return queued_; }

  bool hasHeld() const { return !held_.empty(); }

 private:
  struct Held {
    Endpoint to;
    std::vector<uint8_t> bytes;
    bool aged = false;
  };
  struct Queued {
    Endpoint to;
    std::vector<uint8_t> bytes;  // capacity kept for the next datagram
  };
  void enqueue(const Endpoint& to, std::span<const uint8_t> header, std::span<const uint8_t> payload,
               std::span<const uint8_t> trailer);
  void flushHeld(bool onlyAged);
  int flushQueue();
  bool chance(int percent);

  UdpEndpoint& endpoint_;
  FaultSettings faults_;
  PrmStats& stats_;
  std::mt19937_64 rng_;
  std::vector<Held> held_;
  std::vector<Queued> queue_;  // the first queued_ entries are in use
  size_t queued_ = 0;
  std::vector<UdpEndpoint::Outgoing> batch_;
};

}  // namespace kzprm
