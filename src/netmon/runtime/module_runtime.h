// The shared life of an interface module process: command line, start-up, the main
// loop that serialises all work on one thread, and termination.
//
// The adapter-specific part (IP or serial) plugs in as an nim_module: it builds its
// objects, names the command handlers and serves the two event sources besides
// daemon commands (adapter health answers and received packets). Everything the
// module object does is called on the main thread.
#pragma once

#include "proto/hb_module/nim_handlers.h"

inline constexpr int kMainThreadStuckSeconds = 6;

class nim_module {
 public:
  virtual ~nim_module() = default;

  // Builds the health thread object, the adapter (with its handlers), the
  // heartbeat target and neighbour records, and the send and receive threads.
  virtual void create_objects() = 0;
  // The handlers of daemon commands; valid after create_objects.
  virtual NIM_message_handlers& handlers() = 0;
  // An answer of the adapter health thread waits; handle_health_answer serves one.
  virtual bool health_answer_waiting() = 0;
  virtual void handle_health_answer() = 0;
  // A received packet waits; handle_packet serves one.
  virtual bool packet_waiting() = 0;
  virtual void handle_packet() = 0;
  // True when a neighbour is watched but its heartbeat check is no longer scheduled
  // (an internal inconsistency that ends the module).
  virtual bool heartbeat_check_lost() = 0;
  // Termination of the adapter: closing mark, heartbeating and monitoring stopped,
  // the special terminator, health polling stopped, receive thread disabled, and the
  // quiescence of both threads logged.
  virtual void terminate_adapter() = 0;
};

// Runs a module process: parses the command line, starts up, serves until the
// daemon ends it, terminates. Returns the exit status (0 after a normal end, 101
// when start-up failed, 103 on bad usage); the caller ends the process with it.
int run_interface_module(int argc, char** argv, nim_module& module);
