// The master's event loop: the request socket for libopctl and the tool, the
// reply socket the daemons answer on, child reaping and every time-out, all on
// one thread. Requests to one daemon go out one at a time, in arrival order;
// status, start and definition requests are answered at once, also while a
// daemon's answer is awaited.
#pragma once

#include <string>
#include <vector>

#include "platform/opctl/def_record.h"

namespace opctl {

class MasterServer {
 public:
  // Takes the loaded definitions; binds the sockets and sets up signals.
  // False (with why) when that fails. Call once, before run().
  bool init(std::vector<SubsystemDef> defs, std::string* why);
  // Serves until a shutdown request or SIGTERM, stops every subsystem and returns the exit status.
  int run();

 private:
  struct Impl;
  Impl* impl_ = nullptr;
};

}  // namespace opctl
