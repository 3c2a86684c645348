/*
 * Translates a configuration between its struct and its byte record: header, adapter records, then
 * network records. The encoder writes the compacted form, which decode_configuration reads back
 * whole, while decode_partial_configuration takes just the header and the adapters that arrived.
 * The helpers for texts, adapters and the header hold the shared layout, and each put or encode
 * step must match its get or decode step byte for byte.
 */
#include "proto/hb_client/configuration_record_codec.h"

#include <algorithm>
#include <cstring>

#include "hb_common/util/byte_cursor.h"

namespace {

// Copies a text field, keeping the last byte NUL.
template <std::size_t N>
void put_text(ByteWriter& w, const char (&text)[N]) {
  // The terminator goes into a copy because the caller's text is const; a 16-byte field thus
  // carries at most 15 characters.
  char field[N];
  std::memcpy(field, text, N);
  field[N - 1] = '\0';
  w.bytes(field, N);
}

template <std::size_t N>
void get_text(ByteReader& r, char (&text)[N]) {
  r.bytes(text, N);
  text[N - 1] = '\0';
}

void encode_adapter(ByteWriter& w, const Hb_Adapter& a) {
  // The address bypasses the message order and goes out as held; the other numbers of the record
  // follow the order given.
  w.raw32(a.Hb_ip_address);
  w.i16(a.Hb_network);
  put_text(w, a.Hb_adapter_type);
  w.zeros(2);
  w.u32(a.Hb_adapter_num);
}

void decode_adapter(ByteReader& r, Hb_Adapter& a) {
  r.raw32(a.Hb_ip_address);
  r.i16(a.Hb_network);
  get_text(r, a.Hb_adapter_type);
  r.skip(2);
  r.u32(a.Hb_adapter_num);
}

// The count is returned apart from c, which has no field for it, and the callers must check its
// range before sizing anything by it. The other header fields are already stored in c when a later
// check fails.
bool decode_header(ByteReader& r, Hb_Configuration& c, std::int32_t& count) {
  r.u16(c.local_node_number);
  r.skip(2);
  r.i32(c.Hb_max_nodes);
  r.i32(c.Hb_adapters_per_node);
  r.i32(count);
  r.i32(c.Hb_num_networks);
  return r.ok();
}

}  // namespace

const char* config_error_text(ConfigError e) {
  switch (e) {
    case ConfigError::kNone: return "no error";
    case ConfigError::kTooShort: return "shorter than a configuration header";
    case ConfigError::kBadCount: return "adapter count out of range";
    case ConfigError::kTruncated: return "adapter or network records missing";
  }
  return "unknown error";
}

std::vector<std::uint8_t> encode_configuration(const Hb_Configuration& c, ByteOrder order) {
  // The limit also keeps the count within the 32-bit field written below.
  if (c.adapters.size() > static_cast<std::size_t>(HB_MAX_ADAPTERS)) return {};
  std::vector<std::uint8_t> out(compact_configuration_size(c.adapters.size()));
  ByteWriter w(out.data(), out.size(), order);
  w.u16(c.local_node_number);
  w.zeros(2);
  w.i32(c.Hb_max_nodes);
  w.i32(c.Hb_adapters_per_node);
  w.i32(static_cast<std::int32_t>(c.adapters.size()));
  w.i32(c.Hb_num_networks);
  for (const Hb_Adapter& a : c.adapters) encode_adapter(w, a);
  for (const Hb_Network& net : c.networks) {
    put_text(w, net.Hb_network_name);
    put_text(w, net.Hb_network_type);
  }
  return out;
}

ConfigError decode_configuration(const std::uint8_t* bytes, std::size_t n, ByteOrder order, Hb_Configuration& c) {
  ByteReader r(bytes, n, order);
  std::int32_t count = 0;
  if (!decode_header(r, c, count)) return ConfigError::kTooShort;
  // A negative count has to stop here, as the cast to size_t below would turn it into a huge size.
  if (count < 0 || count > HB_MAX_ADAPTERS) return ConfigError::kBadCount;
  // Checked before the vector is sized, so a short record cannot cause a large allocation. For 2
  // adapters the record needs 20 + 56 + 3072 = 3148 bytes.
  if (n < compact_configuration_size(static_cast<std::size_t>(count))) return ConfigError::kTruncated;
  c.adapters.assign(static_cast<std::size_t>(count), Hb_Adapter{});
  for (Hb_Adapter& a : c.adapters) decode_adapter(r, a);
  for (Hb_Network& net : c.networks) {
    get_text(r, net.Hb_network_name);
    get_text(r, net.Hb_network_type);
  }
  return r.ok() ? ConfigError::kNone : ConfigError::kTruncated;
}

ConfigError decode_partial_configuration(const std::uint8_t* bytes, std::size_t n, ByteOrder order,
                                         Hb_Configuration& c, std::int32_t& declared_adapters) {
  ByteReader r(bytes, n, order);
  declared_adapters = 0;
  if (!decode_header(r, c, declared_adapters)) return ConfigError::kTooShort;
  if (declared_adapters < 0 || declared_adapters > HB_MAX_ADAPTERS) return ConfigError::kBadCount;
  // Relies on the header check above, since n below 20 would wrap. With n = 100, 80 bytes follow
  // the header and hold 2 whole records; the 24 left over are dropped. If 5 were declared, 2 are
  // taken; if 1, just 1.
  std::size_t arrived = (n - kConfigHeaderSize) / kConfigAdapterSize;
  std::size_t take = std::min(arrived, static_cast<std::size_t>(declared_adapters));
  c.adapters.assign(take, Hb_Adapter{});
  for (Hb_Adapter& a : c.adapters) decode_adapter(r, a);
  // Clears names left in c from an earlier use.
  for (Hb_Network& net : c.networks) net = Hb_Network{};
  return r.ok() ? ConfigError::kNone : ConfigError::kTruncated;
}
