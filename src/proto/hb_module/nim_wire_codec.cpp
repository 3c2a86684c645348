/*
 * Converts the daemon-to-module records between structs and packed bytes, in the byte order the
 * caller picks. Nothing on the wire names a field, so position alone gives it meaning, and an
 * encoder and its decoder must list the same fields in the same order. The record decoders let
 * single reads go unchecked and ask the reader once, at the end, whether they succeeded. Addresses
 * work differently: a type and a length come first and decide how the rest is packed and which
 * status the decoder returns.
 */
#include "proto/hb_module/nim_wire_codec.h"

#include <cstring>
#include <initializer_list>

namespace {

// Copies a fixed text field out of the reader and terminates it.
bool read_text(ByteReader& r, char* field, std::size_t size) {
  // A failed read returns before the terminator is written, so only a true result promises a
  // terminated field. The size must be at least 1, since the last index is size - 1.
  if (!r.bytes(field, size)) return false;
  // The last byte is overwritten even if it held text: a 64-byte field without a NUL comes out as
  // 63 characters.
  field[size - 1] = '\0';
  return true;
}

}  // namespace

const char* nim_message_stat_name(nim_message_stat_t s) {
  switch (s) {
    case NIM_MESSAGE_OK: return "NIM_MESSAGE_OK";
    case NIM_MESSAGE_MESSAGE_TOO_BIG: return "NIM_MESSAGE_MESSAGE_TOO_BIG";
    case NIM_MESSAGE_SEND_ERROR: return "NIM_MESSAGE_SEND_ERROR";
    case NIM_MESSAGE_RECEIVE_ERROR: return "NIM_MESSAGE_RECEIVE_ERROR";
    case NIM_MESSAGE_RECEIVE_INV_DATA: return "NIM_MESSAGE_RECEIVE_INV_DATA";
    case NIM_MESSAGE_UNPACK_NO_MORE_DATA: return "NIM_MESSAGE_UNPACK_NO_MORE_DATA";
    case NIM_MESSAGE_UNPACK_INV_ADDR: return "NIM_MESSAGE_UNPACK_INV_ADDR";
    case NIM_MESSAGE_INV_MESSAGE: return "NIM_MESSAGE_INV_MESSAGE";
    case NIM_MESSAGE_PACK_INV_DATA: return "NIM_MESSAGE_PACK_INV_DATA";
    case NIM_MESSAGE_EOF: return "NIM_MESSAGE_EOF";
  }
  // Reached by a value outside the listed ones, such as an integer cast to the enum. Every result
  // is a string literal, so the caller must not free it.
  return "unknown";
}

nim_adap_addr_union_t nim_ipv4_address(const sockaddr_in& a) {
  nim_adap_addr_union_t u{};
  u.addrtype = NIM_ADDR_IPV4;
  u.addrlen = 16;
  u.addr.in4 = a;
  // The struct copy brings along whatever padding the caller had; clearing it keeps stray bytes
  // out of the held address.
  std::memset(u.addr.in4.sin_zero, 0, sizeof u.addr.in4.sin_zero);
  return u;
}

nim_adap_addr_union_t nim_device_address(const char* name) {
  nim_adap_addr_union_t u{};
  u.addrtype = NIM_ADDR_DEVICE;
  // A null name is treated as an empty one, and a name longer than kNimDeviceNameMax is cut
  // without an error.
  std::size_t n = name ? std::strlen(name) : 0;
  if (n > static_cast<std::size_t>(kNimDeviceNameMax)) n = kNimDeviceNameMax;
  if (n) std::memcpy(u.addr.device, name, n);
  u.addr.device[n] = '\0';
  // For "en0" this gives (3 + 2) & ~1 = 4, for "eth0" (4 + 2) & ~1 = 6, and for an empty name 2,
  // so the NUL is always counted.
  u.addrlen = static_cast<std::uint16_t>((n + 2) & ~std::size_t{1});  // n + 1 rounded up to even
  return u;
}

void encode_nim_header(const nim_msg_header_t& h, std::uint8_t out[kNimHeaderSize], ByteOrder order) {
  ByteWriter w(out, kNimHeaderSize, order);
  w.u32(h.size);
  w.i32(h.type);
  w.u16(h.version.major);
  w.u16(h.version.minor);
  // The fields above take 4 + 4 + 2 + 2 = 12 bytes; these zeros bring the header to 24.
  w.zeros(12);
}

// Reads only the first 12 bytes and ignores the zero tail. There is no failure result, so the
// caller must supply a whole header.
nim_msg_header_t decode_nim_header(const std::uint8_t in[kNimHeaderSize], ByteOrder order) {
  nim_msg_header_t h{};
  ByteReader r(in, kNimHeaderSize, order);
  r.u32(h.size);
  r.i32(h.type);
  r.u16(h.version.major);
  r.u16(h.version.minor);
  return h;
}

void encode_nim_open_data(const nim_open_data_t& d, std::uint8_t out[kNimOpenDataSize], ByteOrder order) {
  ByteWriter w(out, kNimOpenDataSize, order);
  w.u32(d.min_packet_size);
  w.u32(d.max_packet_size);
  w.u32(d.num_send_retries);
  w.u32(d.bcast_enabled);
  w.u32(d.no_ping);
  for (std::int32_t v : d.special_data) w.i32(v);
}

// Fields are stored as they are read, so after a false result d may be partly overwritten and
// should not be used.
bool decode_nim_open_data(ByteReader& r, nim_open_data_t& d) {
  r.u32(d.min_packet_size);
  r.u32(d.max_packet_size);
  r.u32(d.num_send_retries);
  r.u32(d.bcast_enabled);
  r.u32(d.no_ping);
  for (std::int32_t& v : d.special_data) r.i32(v);
  return r.ok();
}

void encode_nim_hb_send_info(const nim_hb_send_info_t& d, std::uint8_t out[kNimHbSendInfoSize], ByteOrder order) {
  store_u32(out, d.how_often_msec, order);
}

bool decode_nim_hb_send_info(ByteReader& r, nim_hb_send_info_t& d) { return r.u32(d.how_often_msec); }

void encode_nim_hb_monitor_info(const nim_hb_monitor_info_t& d, std::uint8_t out[kNimHbMonitorInfoSize],
                                ByteOrder order) {
  ByteWriter w(out, kNimHbMonitorInfoSize, order);
  // The first group word goes through raw32 while the second goes through u32. The decoder makes
  // the same split, and changing one side alone would garble the value.
  w.raw32(d.group[0]);
  w.u32(d.group[1]);
  w.u32(d.how_often_msec);
  w.u32(d.sensitivity);
  w.u32(d.machinesInst);
}

bool decode_nim_hb_monitor_info(ByteReader& r, nim_hb_monitor_info_t& d) {
  r.raw32(d.group[0]);
  r.u32(d.group[1]);
  r.u32(d.how_often_msec);
  r.u32(d.sensitivity);
  r.u32(d.machinesInst);
  return r.ok();
}

void encode_nim_open_response(const nim_open_response_data_t& d, std::uint8_t out[kNimOpenResponseSize],
                              ByteOrder order) {
  ByteWriter w(out, kNimOpenResponseSize, order);
  w.i32(d.status);
  w.i32(d.errno_val);
  w.i32(d.error_code);
  // The whole array is written, including bytes after the NUL, which keeps the following fields at
  // fixed offsets.
  w.bytes(d.fct_name, sizeof d.fct_name);
  w.i32(d.bcast_flag);
  w.bytes(d.ifname, sizeof d.ifname);
}

bool decode_nim_open_response(ByteReader& r, nim_open_response_data_t& d) {
  r.i32(d.status);
  r.i32(d.errno_val);
  r.i32(d.error_code);
  read_text(r, d.fct_name, sizeof d.fct_name);
  r.i32(d.bcast_flag);
  read_text(r, d.ifname, sizeof d.ifname);
  return r.ok();
}

void encode_nim_adapter_status(const nim_adapter_status_t& d, std::uint8_t out[kNimAdapterStatusSize],
                               ByteOrder order) {
  ByteWriter w(out, kNimAdapterStatusSize, order);
  w.i32(d.state);
  w.i32(d.errno_val);
  w.bytes(d.fct_name, sizeof d.fct_name);
  // Here error_code follows the function name, whereas the open response puts it before; the two
  // layouts can't share code.
  w.i32(d.error_code);
}

bool decode_nim_adapter_status(ByteReader& r, nim_adapter_status_t& d) {
  r.i32(d.state);
  r.i32(d.errno_val);
  read_text(r, d.fct_name, sizeof d.fct_name);
  r.i32(d.error_code);
  return r.ok();
}

void encode_nim_statistics(const nim_statistics_t& d, std::uint8_t out[kNimStatisticsSize], ByteOrder order) {
  ByteWriter w(out, kNimStatisticsSize, order);
  // The order of this list is the wire order: nine counters of 8 bytes, so the data array starts
  // at offset 72.
  for (std::uint64_t v : {d.packets_sent, d.icmp_packets_sent, d.packets_rcvd, d.icmp_packets_rcvd, d.send_errors,
                          d.no_mbuf_send_errors, d.dropped, d.missed_hbs_current, d.missed_hbs_total})
    w.u64(v);
  for (std::uint64_t v : d.data) w.u64(v);
}

bool decode_nim_statistics(ByteReader& r, nim_statistics_t& d) {
  // The list holds pointers because iterating over values would fill copies and leave d unchanged.
  // It must stay in the encoder's order.
  for (std::uint64_t* v : {&d.packets_sent, &d.icmp_packets_sent, &d.packets_rcvd, &d.icmp_packets_rcvd,
                           &d.send_errors, &d.no_mbuf_send_errors, &d.dropped, &d.missed_hbs_current,
                           &d.missed_hbs_total})
    r.u64(*v);
  for (std::uint64_t& v : d.data) r.u64(v);
  return r.ok();
}

// The record is text only, so byte order has no effect. The three texts sit at offsets 0, 64 and
// 128; the decoder takes its widths from the arrays, so these numbers and the array sizes must
// agree.
void encode_nim_vendor_info(const nim_vendor_info_t& d, std::uint8_t out[kNimVendorInfoSize], ByteOrder /*order*/) {
  std::memcpy(out, d.vendor, 64);
  std::memcpy(out + 64, d.version, 64);
  std::memcpy(out + 128, d.date, 64);
}

bool decode_nim_vendor_info(ByteReader& r, nim_vendor_info_t& d) {
  read_text(r, d.vendor, sizeof d.vendor);
  read_text(r, d.version, sizeof d.version);
  read_text(r, d.date, sizeof d.date);
  return r.ok();
}

void encode_nim_error_data(const nim_error_data_t& d, std::uint8_t out[kNimErrorDataSize], ByteOrder order) {
  ByteWriter w(out, kNimErrorDataSize, order);
  w.i32(d.error_level);
  w.i32(d.error_code);
  w.i32(d.value1);
  w.i32(d.value2);
  w.bytes(d.error_string, sizeof d.error_string);
}

bool decode_nim_error_data(ByteReader& r, nim_error_data_t& d) {
  r.i32(d.error_level);
  r.i32(d.error_code);
  r.i32(d.value1);
  r.i32(d.value2);
  read_text(r, d.error_string, sizeof d.error_string);
  return r.ok();
}

// An IPv4 address packs to 4 + 16 = 20 bytes. A device packs to 4 plus its padded name, so "eth0"
// takes 4 + 6 = 10. For another type nothing is written and 0 is returned.
std::size_t encode_nim_address(const nim_adap_addr_union_t& a, std::uint8_t out[kNimPackedAddrMax],
                               ByteOrder order) {
  ByteWriter w(out, kNimPackedAddrMax, order);
  if (a.addrtype == NIM_ADDR_IPV4) {
    w.u16(NIM_ADDR_IPV4);
    w.u16(16);
    w.u16(static_cast<std::uint16_t>(a.addr.in4.sin_family));
    // Port and address are copied as bytes because a sockaddr_in already holds them in network
    // order; only the family follows the chosen order.
    w.bytes(&a.addr.in4.sin_port, 2);
    w.bytes(&a.addr.in4.sin_addr.s_addr, 4);
    w.zeros(8);
    return w.position();
  }
  if (a.addrtype == NIM_ADDR_DEVICE) {
    // Re-derive the length from the name so that a held address always packs in the
    // form a receiver accepts.
    char name[kNimDeviceNameMax + 1];
    // The bounded scan stops at kNimDeviceNameMax even if the held name has no NUL.
    std::size_t n = strnlen(a.addr.device, kNimDeviceNameMax);
    std::memcpy(name, a.addr.device, n);
    name[n] = '\0';
    nim_adap_addr_union_t d = nim_device_address(name);
    w.u16(NIM_ADDR_DEVICE);
    w.u16(d.addrlen);
    w.bytes(d.addr.device, d.addrlen);
    return w.position();
  }
  return 0;
}

nim_message_stat_t decode_nim_address(ByteReader& r, nim_adap_addr_union_t& a) {
  std::uint16_t type = 0, len = 0;
  if (!r.u16(type) || !r.u16(len)) return NIM_MESSAGE_UNPACK_NO_MORE_DATA;
  // The output is reset only once the head has been read, so a truncated head leaves a untouched.
  // Type and length are stored before they are checked, so a refused address still shows what was
  // received.
  a = nim_adap_addr_union_t{};
  a.addrtype = type;
  a.addrlen = len;
  if (type == NIM_ADDR_IPV4) {
    // A refusal consumes just the 4-byte head; the reader is left at the start of the address
    // bytes.
    if (len != 16) return NIM_MESSAGE_UNPACK_INV_ADDR;
    std::uint16_t family = 0;
    r.u16(family);
    a.addr.in4.sin_family = static_cast<sa_family_t>(family);
    r.bytes(&a.addr.in4.sin_port, 2);
    r.bytes(&a.addr.in4.sin_addr.s_addr, 4);
    r.skip(8);
    return r.ok() ? NIM_MESSAGE_OK : NIM_MESSAGE_UNPACK_NO_MORE_DATA;
  }
  if (type == NIM_ADDR_DEVICE) {
    if (len >= kNimAddrBytes + 1) return NIM_MESSAGE_UNPACK_INV_ADDR;
    if (!r.bytes(a.addr.device, len)) return NIM_MESSAGE_UNPACK_NO_MORE_DATA;
    // With 96 address bytes this sets index 95, so a name that fills all 96 gives up its last byte
    // to the terminator.
    a.addr.device[kNimAddrBytes - 1] = '\0';
    return NIM_MESSAGE_OK;
  }
  return NIM_MESSAGE_UNPACK_INV_ADDR;
}
