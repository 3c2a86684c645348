// The serial interface module: its objects and what its main thread does besides
// daemon commands (received packets, the heartbeat check).
//
// The objects are made once at start-up and live until the process ends; every
// function here runs on the main thread.
#pragma once

#include "netmon/runtime/module_runtime.h"
#include "netmon/runtime/receive_thread.h"
#include "netmon/runtime/send_thread.h"
#include "netmon/serial/serial_link_state.h"
#include "netmon/serial/serial_local_adapter.h"
#include "netmon/serial/serial_remote_adapter.h"

namespace serialnetmon {

extern serial_local_adapter* local_adapter_p;
extern serial_heartbeat_target* heartbeat_target_p;
extern serial_remote_adapter* remote_adapter_p;
extern serial_link_state* link_state_p;
extern send_thread* send_thread_p;
extern receive_thread* receive_thread_p;

// The heartbeat check timer (argument: the remote adapter).
void heartbeat_timer_fct(void* remote);
// Schedules the next check at now + how_often.
void schedule_heartbeat_check();

// One packet from the receive thread: a daemon packet passed up with the source
// "<remote>" (the watched neighbour's heartbeats too, for the daemon to check). It
// marks the link up.
void handle_incoming_message();
// A heartbeat the daemon checked and sent back (HA_NIM_HB_VERIFIED): it counts when
// it is still of the watched group and instance.
void handle_verified_heartbeat(const char* packet, int length);

// HA_NIM_REMOTE_ADAPTER_STAT with the neighbour down.
void send_remote_adapter_dead_notification(const serial_remote_adapter& remote);

}  // namespace serialnetmon

class serial_module : public nim_module {
 public:
  void create_objects() override;
  NIM_message_handlers& handlers() override;
  // The adapter health thread is never active on a serial link.
  bool health_answer_waiting() override { return false; }
  void handle_health_answer() override {}
  bool packet_waiting() override;
  void handle_packet() override;
  bool heartbeat_check_lost() override;
  void terminate_adapter() override;
};
