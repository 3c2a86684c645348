// A local client's pending request for grace on one network's adapter. The
// requests live in the network's protocol record (server_state::graceList), so
// that a refresh that renumbers or removes networks moves or frees them with it.
#pragma once

#include <sys/time.h>

#include <cstdint>

// The requesting client, as the client layer finds it again.
using GraceClient = std::uint64_t;

struct GraceReq {
  timeval endOfGrace;     // when the requested interval would end (deadline clock)
  timeval graceInterval;  // the requested length
  GraceClient client;
  int request_sent;
  int request_sent_limit;
};
