// Starting one subsystem: fork and exec of its program with the argument and
// environment words of its definition and of the start request, and the
// channel the definition names on descriptor 0. Master thread only.
#pragma once

#include <sys/types.h>

#include <string>

#include "platform/opctl/def_record.h"

namespace opctl {

struct Launched {
  pid_t pid = -1;
  int channel_fd = -1;  // master's end of the socket channel, close-on-exec
  int msq_id = -1;      // queue channel
};

// Starts the program; returns 0 with *out filled, or OPCTL_EBADREQ (bad texts)
// or OPCTL_ESTART with *why saying what failed (exec errors included).
int launch_subsystem(const SubsystemDef& def, const std::string& start_env, const std::string& start_args,
                     Launched* out, std::string* why);

}  // namespace opctl
