// Where the node connectivity table publishes its routes for other processes.
//
// The daemon's publisher is the System V shared memory of nct_shared_memory.h; tests
// and several tables in one process (the simulator) use none or a recording one.
// Called on the daemon's main thread only (keep_warm from the pinning thread).
#pragma once

#include <cstdint>

#include "pulsard/connectivity/route_sequence.h"

class RoutePublisher {
 public:
  virtual ~RoutePublisher() = default;
  // Copies the table's sequence number and the 2049 routes out; false when they
  // could not be published this time. Must not block longer than its own bound;
  // with patient false it does not wait at all (a retry of a given-up publication).
  virtual bool publish(std::uint32_t sequence_number, const route_sequence* routes, bool patient = true) = 0;
  // Touches the synchronisation objects without changing them (keeps them resident).
  virtual void keep_warm() {}
};
