// The module's traffic counters, reported to the daemon in HA_NIM_I_AM_ALIVE.
//
// The send, receive and main threads count concurrently, so every counter is
// atomic; snapshot() gives the record the daemon receives.
#pragma once

#include <atomic>
#include <cstdint>

#include "proto/hb_module/nim_wire.h"

struct nim_statistics_counters {
  std::atomic<std::uint64_t> packets_sent{0};
  std::atomic<std::uint64_t> icmp_packets_sent{0};
  std::atomic<std::uint64_t> packets_rcvd{0};
  std::atomic<std::uint64_t> icmp_packets_rcvd{0};
  std::atomic<std::uint64_t> send_errors{0};
  std::atomic<std::uint64_t> no_mbuf_send_errors{0};
  std::atomic<std::uint64_t> dropped{0};
  std::atomic<std::uint64_t> missed_hbs_current{0};
  std::atomic<std::uint64_t> missed_hbs_total{0};

  // Every counter to 0. Any thread.
  void zero();
  // The counters as the wire record (data words zero). Any thread.
  nim_statistics_t snapshot() const;
};
