// Where the protocol engine's messages go.
//
// Catalog messages are passed with their number and the text already filled in from
// the built-in default (without the "program[offset]: " prefix, which the log adds);
// the services layer decides by the message's level whether an informational line is
// written, and routes errors to the service and user logs. Called on the engine's
// main thread only.
#pragma once

#include <string>

#include "hb_common/util/msg_args.h"
#include "pulsard/protocol/intervals.h"

class ProtocolLog {
 public:
  virtual ~ProtocolLog() = default;
  // Informational catalog message.
  virtual void info(int /*offset*/, int /*catalog*/, const std::string& /*text*/) {}
  // Whether info(catalog) would be written (callers skip building long lists).
  virtual bool info_enabled(int /*catalog*/) { return true; }
  // The informational level in force: 0 (base), 1 (short trace) or 2 (long trace).
  virtual int info_level() { return 2; }
  // Whether the daemon was started to dump the records it sends (-d).
  virtual bool debug_enabled() { return false; }
  // Error catalog message (its text carries the "2523-" number); function names the
  // reporting routine.
  virtual void error(int /*offset*/, const char* /*function*/, int /*catalog*/, const std::string& /*text*/) {}
  // The same with the message's arguments, so that the log can fill in the catalog's
  // own wording of it (args hold the arguments after the program name and offset).
  virtual void error_args(int offset, const char* function, int catalog, const std::string& text, const msg_args&) {
    error(offset, function, catalog, text);
  }
  // The block of a network's timer intervals and retry limits (catalog 730 and the
  // lines after it), written when they are set or a commit changes them.
  virtual void tunables(int /*offset*/, const offset_timing& /*t*/) {}
  // Debug trace line.
  virtual void trace(int /*offset*/, const char* /*function*/, const std::string& /*text*/) {}
};
