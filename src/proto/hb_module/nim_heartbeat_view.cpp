/*
 * Recognises heartbeats in raw daemon packets and compares them with the monitored group. The kind
 * word reveals the sender's byte order, which then applies to the other numbers.
 */
#include "proto/hb_module/nim_heartbeat_view.h"

#include "hb_common/util/byte_order.h"

bool read_heartbeat_fields(const char* packet, int length, daemon_heartbeat_fields& out) {
  if (packet == nullptr || length < static_cast<int>(kDaemonPacketHeaderSize)) return false;
  const auto* p = reinterpret_cast<const std::uint8_t*>(packet);
  ByteOrder order;
  // In the wrong order 10 reads as 0x0A000000, so at most one of the two tests can match.
  if (static_cast<std::int32_t>(load_u32(p + kPacketKindOffset, kHostOrder)) == HA_NIM_HEART_BEAT) {
    order = kHostOrder;
  } else if (static_cast<std::int32_t>(load_u32(p + kPacketKindOffset, other_order(kHostOrder))) ==
             HA_NIM_HEART_BEAT) {
    order = other_order(kHostOrder);
  } else {
    return false;
  }
  out.foreign_order = order != kHostOrder;
  // Word 0 is an address in network order whoever sent it, so it is never swapped.
  out.from_group[0] = load_raw32(p + kPacketFromGroupOffset);
  out.from_group[1] = load_u32(p + kPacketFromGroupOffset + 4, order);
  out.to_group[0] = load_raw32(p + kPacketToGroupOffset);
  out.to_group[1] = load_u32(p + kPacketToGroupOffset + 4, order);
  out.machinesInst = load_u32(p + kPacketMachinesInstOffset, order);
  return true;
}

bool is_monitored_heartbeat(const char* packet, int length, const nim_hb_monitor_info_t& monitor) {
  daemon_heartbeat_fields f;
  if (!read_heartbeat_fields(packet, length, f)) return false;
  // A heartbeat from another configuration instance does not count, even when its groups match.
  if (f.machinesInst != monitor.machinesInst) return false;
  return f.to_group[0] == monitor.group[0] && f.to_group[1] == monitor.group[1] &&
         f.from_group[0] == monitor.group[0] && f.from_group[1] == monitor.group[1];
}
