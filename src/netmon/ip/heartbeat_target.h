// The downstream neighbour that this adapter heartbeats. Main thread only.
#pragma once

#include <sys/time.h>

#include "proto/hb_module/nim_wire.h"

struct heartbeat_target {
  bool is_heartbeating = false;
  nim_adap_addr_union_t addr{};  // destination of the heartbeats
  timeval how_often{0, 0};       // send interval
};
