// What the connectivity layer (node reachability, grace periods, adapter
// configuration exchange, daemon routing) asks of the daemon's services: node events
// and grace answers for the local clients, error-log entries with an attached file,
// the service-log detail level and the run directory.
//
// Every operation has a default, so the layer runs without the services (tests, the
// simulator). Calls come on the daemon's main thread; an implementation must not call
// back into the layer from them.
#pragma once

#include <cstdint>
#include <string>

#include "pulsard/membership/server_state.h"
#include "hb_common/types/hb_basic_types.h"

// A connected local client as the client layer names it (never a pointer; 0 none).

// How a client's adapter grace request ended (the client layer answers
// HB_REQUEST_SUCCESSFUL, HB_GRACE_TIME_OUT and HB_GRACE_FAILED).
enum class GraceAnswer { kGranted, kTimedOut, kFailed };

class ConnectivityServices {
 public:
  virtual ~ConnectivityServices() = default;
  // A node event (death, join, new group) for the subscribed clients: nodes[n]
  // (2049 entries) is set for the nodes it concerns; ffdc_id is the error-log entry
  // announcing it ("" none). The array is valid for the call only.
  virtual void node_notification(Hb_Adapter_Event /*event*/, const Hb_Boolean* /*nodes*/,
                                 const std::string& /*ffdc_id*/) {}
  // An error-log entry from a template with a file to attach (empty: none) and an
  // associated first-failure id (empty: none); returns the new entry's id ("" none).
  virtual std::string error_log_with_dumpfile(const char* /*template_name*/, const std::string& /*dump_file*/,
                                              const std::string& /*associated_id*/) {
    return "";
  }
  // The service log's detail level (0 writes no node-down entries).
  virtual int print_info_level() { return 0; }
  // The run directory, ending in '/' (empty: no dump file is written).
  virtual std::string run_directory() { return ""; }
  // Answers the client whose adapter grace request ended; false, with nothing sent,
  // when that client is no longer connected. name and pid receive the client's
  // process name and id for the log.
  virtual bool grace_notification(GraceClient /*client*/, GraceAnswer /*answer*/, std::string& /*name*/,
                                  int& /*pid*/) {
    return false;
  }
  // The refresh grace period ends together with the daemon-wide grace period.
  virtual void reset_refresh_grace_period() {}
};
