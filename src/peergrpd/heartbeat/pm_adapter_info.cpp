/*
 * Packs one adapter record into its 36-byte notice form, field by field at fixed offsets.
 */
#include "peergrpd/heartbeat/pm_adapter_info.h"

#include <cstring>

#include "peergrpd/runtime/byte_order.h"

void pmWriteAdapterInfo(std::uint8_t* out, const AdapterInfo& a) {
  // Zeroing first supplies the padding at 26 and the name's terminator.
  std::memset(out, 0, kAdapterInfoLength);
  put_u32(out + 0, a.ip_addr, kHostByteOrder);
  put_u16(out + 4, static_cast<std::uint16_t>(a.node_number), kHostByteOrder);
  put_u16(out + 6, static_cast<std::uint16_t>(a.configured), kHostByteOrder);
  put_u16(out + 8, static_cast<std::uint16_t>(a.number_of_adapters_in_node), kHostByteOrder);
  // Takes at most 15 characters, so byte 25 stays zero.
  std::size_t n = strnlen(a.interface_name, sizeof a.interface_name - 1);
  std::memcpy(out + 10, a.interface_name, n);
  put_u32(out + 28, static_cast<std::uint32_t>(a.hb_network_name_index), kHostByteOrder);
  put_u32(out + 32, static_cast<std::uint32_t>(a.hb_network_type_index), kHostByteOrder);
}
