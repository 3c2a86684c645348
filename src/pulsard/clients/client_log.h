// Log lines of the client sockets and the client monitor.
//
// The daemon installs one sink at start-up; every line of this library goes through
// it, from the main thread and from the accept, send and receive threads alike. A
// line carries the daemon catalog's message number (0 for trace lines that have
// none) and its text already formatted from the built-in default, without the
// "<program>[<offset>]: " prefix, which the sink adds. Without a sink lines are
// dropped.
#pragma once

#include "hb_common/util/msg_args.h"

enum class ClientLogType {
  kError,  // a numbered error message (its text carries its "2523-" number)
  kInfo,   // an informational message; the sink applies the message-level rule
  kTrace,  // a debugging trace line
};

// Called on any thread of this library; must be thread-safe, must not call back into
// the client library, and should not block (the send and receive threads call it).
// The threads run on small stacks: the sink should hand the text on rather than do
// deep work. args are the line's arguments, for a catalog's own wording of message.
using client_log_sink_fn = void (*)(ClientLogType type, int message, const char* text, const msg_args& args);

// Installs the sink (null drops lines). Any thread; takes effect for later lines.
void set_client_log_sink(client_log_sink_fn fn);

// Formats and hands a line to the sink (cut at 1023 characters). Any thread.
void client_log(ClientLogType type, int message, const char* format, ...) __attribute__((format(printf, 3, 4)));

// While one with quiet set lives, this thread's lines are left out (what an
// unprivileged client beyond its share of the log makes happen).
class ClientLogQuiet {
 public:
  explicit ClientLogQuiet(bool quiet);
  ~ClientLogQuiet();
  ClientLogQuiet(const ClientLogQuiet&) = delete;
  ClientLogQuiet& operator=(const ClientLogQuiet&) = delete;
  bool active() const { return quiet_; }

 private:
  bool quiet_;
};

// While one lives, this thread's lines are written even inside a quiet scope: for
// the line that says why a connection was dropped (one per connection, and the
// administrator needs it most when a user floods).
class ClientLogLoud {
 public:
  ClientLogLoud();
  ~ClientLogLoud();
  ClientLogLoud(const ClientLogLoud&) = delete;
  ClientLogLoud& operator=(const ClientLogLoud&) = delete;

 private:
  int saved_;
};
