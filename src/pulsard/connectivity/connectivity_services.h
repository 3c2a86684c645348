// What the connectivity layer (node reachability, grace periods, adapter
// configuration exchange, daemon routing) asks of the daemon's services: node events
// and grace answers for the local clients, error-log entries with an attached file,
// the service-log detail level and the run directory.
//
// Every operation has a default, so the layer runs without the services (tests, the
// simulator). Calls come on the daemon's main thread; an implementation must not call
// back into the layer from them.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "pulsard/membership/server_state.h"

// How a client's adapter grace request ended.
enum class GraceAnswer { kGranted, kTimedOut, kFailed };

class ConnectivityServices {
 public:
  virtual ~ConnectivityServices() = default;
  // A node event (death, join, new group) for the subscribed clients: nodes[n] for
  // node numbers 0..2048; ffdc_id is the error-log entry announcing it ("" none).
  virtual void node_notification(Hb_Adapter_Event /*event*/, const std::vector<bool>& /*nodes*/,
                                 const std::string& /*ffdc_id*/) {}
  // An error-log entry from a template with a file to attach (empty: none) and an
  // associated first-failure id (empty: none); returns the new entry's id ("" none).
  virtual std::string error_log_with_dumpfile(const char* /*template_name*/, const std::string& /*dump_file*/,
                                              const std::string& /*associated_id*/) {
    return "";
  }
  // The service log's detail level (0 writes no node-down entries).
  virtual int print_info_level() { return 0; }
  // The run directory, ending in '/'.
  virtual std::string run_directory() { return ""; }
  // Answers the client (process pid, connection socket) whose adapter grace request
  // ended; false, with nothing sent, when that client is no longer connected. name
  // receives the client's process name for the log.
  virtual bool grace_notification(pid_t /*pid*/, int /*socket*/, GraceAnswer /*answer*/, std::string& /*name*/) {
    return false;
  }
  // The refresh grace period ends together with the daemon-wide grace period.
  virtual void reset_refresh_grace_period() {}
};
