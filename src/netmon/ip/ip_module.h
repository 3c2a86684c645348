// The IP interface module: its objects and what its main thread does besides
// daemon commands (health answers, received packets, the heartbeat check).
//
// The objects are made once at start-up and live until the process ends; every
// function here runs on the main thread.
#pragma once

#include "netmon/ip/heartbeat_target.h"
#include "netmon/ip/ip_local_adapter.h"
#include "netmon/ip/netmon_thread.h"
#include "netmon/ip/remote_adapter.h"
#include "netmon/runtime/module_runtime.h"
#include "netmon/runtime/receive_thread.h"
#include "netmon/runtime/send_thread.h"

extern netmon_thread* netmon_thread_ptr;
extern ip_local_adapter* local_adapter_p;
extern heartbeat_target* heartbeat_target_p;
extern remote_adapter* remote_adapter_p;
extern send_thread* send_thread_p;
extern receive_thread* receive_thread_p;

class ip_module : public nim_module {
 public:
  void create_objects() override;
  NIM_message_handlers& handlers() override;
  bool health_answer_waiting() override;
  void handle_health_answer() override;
  bool packet_waiting() override;
  void handle_packet() override;
  bool heartbeat_check_lost() override;
  void terminate_adapter() override;
};

// The heartbeat check timer (argument: the remote adapter).
void heartbeat_timer_fct(void* remote);
// Schedules the next check at now + how_often.
void schedule_heartbeat_check();

// One packet from the receive thread: an ICMP datagram, or a daemon packet passed
// up (the watched neighbour's heartbeats too, for the daemon to check).
void handle_incoming_message();
// A heartbeat the daemon checked and sent back (HA_NIM_HB_VERIFIED): it counts when
// it is still the watched neighbour's, from the neighbour's address.
void handle_verified_heartbeat(const nim_adap_addr_union_t& source, const char* packet, int length);
// Both IPv4 with the same address (ports aside: the neighbour's daemon sends its
// heartbeats also from a socket of its own).
bool same_ipv4_address(const nim_adap_addr_union_t& a, const nim_adap_addr_union_t& b);

// HA_NIM_REMOTE_ADAPTER_STAT with the neighbour down.
void send_remote_adapter_dead_notification(const remote_adapter& remote);
// HA_NIM_ADAPTER_STATUS from a health answer.
void send_adapter_status_notification(const netmon_answer& answer);
