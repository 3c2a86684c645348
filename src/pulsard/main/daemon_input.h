// The main loop's input besides the local receive queues: the counting semaphore that
// every input source increments, the signals the signal thread recorded, the
// interface modules' messages and the local clients' requests and connections.
#pragma once

#include "pulsard/membership/protocol_engine.h"

class daemon_input final : public InputSource {
 public:
  bool wait(timeval timeout) override;
  int handle_caught_signals() override;
  std::unique_ptr<packet_str> serve(ProtocolEngine& engine) override;
};
