// What an interface module reads of a daemon packet: only enough of its header to
// recognise the watched neighbour's heartbeats. Everything else is passed through.
// The daemon reads the same to tell, among the packets a module passes up, the
// heartbeats the module waits to have checked (HA_NIM_HB_VERIFIED).
//
// Header fields read (the packet is at least the 76-byte header):
//   8   i32  kind          10 is a heartbeat, 21 a link ping (sender's byte order)
//   28  8    from_group    word 0 an IPv4 address (network order), word 1 a number
//                          (sender's byte order)
//   44  8    to_group      the same layout
//   72  u32  machinesInst  the sender's configuration instance (sender's byte order)
// The sender's byte order is recognised from the kind word of a heartbeat.
#pragma once

#include <cstddef>
#include <cstdint>

#include "proto/hb_module/nim_wire.h"

inline constexpr std::size_t kDaemonPacketHeaderSize = 76;
inline constexpr std::int32_t HA_NIM_HEART_BEAT = 10;
inline constexpr std::int32_t HA_NIM_PING = 21;

inline constexpr std::size_t kPacketKindOffset = 8;
inline constexpr std::size_t kPacketFromGroupOffset = 28;
inline constexpr std::size_t kPacketToGroupOffset = 44;
inline constexpr std::size_t kPacketMachinesInstOffset = 72;

struct daemon_heartbeat_fields {
  bool foreign_order;       // written in the other byte order than this host's
  std::uint32_t from_group[2];  // word 0 as on the wire, word 1 in host order
  std::uint32_t to_group[2];
  std::uint32_t machinesInst;  // host order
};

// True with the fields when the packet is long enough and its kind is a heartbeat in
// either byte order. Any thread.
bool read_heartbeat_fields(const char* packet, int length, daemon_heartbeat_fields& out);

// True when the packet is a heartbeat of the monitored group and configuration
// instance (both groups equal to the monitored group).
bool is_monitored_heartbeat(const char* packet, int length, const nim_hb_monitor_info_t& monitor);
