/*
 * Copies the two shared-memory records between structs and bytes, field by field. Each encoder and
 * its decoder use the same positions, so a change to one must be made in the other.
 */
#include "pulsard/connectivity/route_sequence.h"

#include "hb_common/util/byte_order.h"

void encode_route_sequence(std::uint8_t* out, const route_sequence& r) {
  store_u32(out, r.sequence_number, kHostOrder);
  store_u16(out + 4, r.length, kHostOrder);
  store_u16(out + 6, r.nonip, kHostOrder);
  // All slots are copied whatever the length says. The last, slot 10, goes to 8 + 4 * 10 = 48 and
  // ends the record at 52.
  for (int i = 0; i < kMaxRouteHops; ++i) store_u32(out + 8 + 4 * i, r.ip_option.address[i], kHostOrder);
}

// Nothing is validated here: the caller judges the sequence number and length.
void decode_route_sequence(const std::uint8_t* in, route_sequence& r) {
  r.sequence_number = load_u32(in, kHostOrder);
  r.length = load_u16(in + 4, kHostOrder);
  r.nonip = load_u16(in + 6, kHostOrder);
  for (int i = 0; i < kMaxRouteHops; ++i) r.ip_option.address[i] = load_u32(in + 8 + 4 * i, kHostOrder);
}

void encode_memory_configuration(std::uint8_t* out, const memory_configuration_data& m) {
  store_u32(out, m.sequence_number, kHostOrder);
  store_u32(out + 4, m.number_of_nodes, kHostOrder);
  store_u32(out + 8, m.number_of_adapters, kHostOrder);
}

void decode_memory_configuration(const std::uint8_t* in, memory_configuration_data& m) {
  m.sequence_number = load_u32(in, kHostOrder);
  m.number_of_nodes = load_u32(in + 4, kHostOrder);
  m.number_of_adapters = load_u32(in + 8, kHostOrder);
}
