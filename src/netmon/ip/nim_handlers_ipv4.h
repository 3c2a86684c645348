// The IP module's handlers of the daemon's commands.
//
// Every operation runs on the main thread, one command at a time. Values from the
// daemon are checked before use: addresses must be IPv4, packets present, counts,
// sizes and intervals within bounds; a command that fails the checks is traced and
// dropped.
#pragma once

#include "netmon/runtime/nim_common_handlers.h"

class nim_handlers_ipv4 : public nim_common_handlers {
 public:
  void open(nim_msg_version_t, const nim_adap_addr_union_t* local, int n_local, nim_addr_array locals, int n_remote,
            nim_addr_array remotes, const nim_open_data_t* data) override;
  void close(nim_msg_version_t, const nim_adap_addr_union_t* addr) override;
  void send_hb(nim_msg_version_t, const nim_adap_addr_union_t* dest, int len, nim_block packet,
               const nim_hb_send_info_t* info) override;
  void stop_hb(nim_msg_version_t, const nim_adap_addr_union_t* addr) override;
  void send_msg(nim_msg_version_t, const nim_adap_addr_union_t* dest, int len, nim_block packet) override;
  void start_monitor(nim_msg_version_t, const nim_adap_addr_union_t* addr, const nim_hb_monitor_info_t* info) override;
  void stop_monitor(nim_msg_version_t, const nim_adap_addr_union_t* addr) override;
  void stop_heartbeating(nim_msg_version_t) override;
  void stop_monitoring(nim_msg_version_t) override;
  void heartbeat_verified(nim_msg_version_t, const nim_adap_addr_union_t* source, int len, nim_block packet) override;
};

// The shortest heartbeat send interval (milliseconds). The daemon's interval
// is taken as given above it; an interval of 0 would reschedule the send at
// the time it ran, and the send thread would loop sending heartbeats back to
// back, a core and the link taken.
inline constexpr unsigned kMinHeartbeatMsec = 1;
