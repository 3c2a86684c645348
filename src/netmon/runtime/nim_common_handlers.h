// The daemon's commands every interface module answers the same way: the liveness
// probe with the module's statistics, exit, and the dead man switch flag.
//
// Runs on the module's main thread, one command at a time, like every handler.
#pragma once

#include "proto/hb_module/nim_handlers.h"

class nim_common_handlers : public NIM_message_handlers {
 public:
  void are_you_alive(nim_msg_version_t) override;
  void exit(nim_msg_version_t) override;
  void dms_start(nim_msg_version_t) override;
  void dms_stop(nim_msg_version_t) override;
};
