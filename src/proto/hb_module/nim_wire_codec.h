// Encoders and decoders of the daemon-to-module records (layouts in nim_wire.h).
//
// Encoders write exactly the documented bytes into the caller's buffer. Decoders
// read from a bounded ByteReader and report what was wrong; texts come out always
// terminated. Pure functions; any thread.
#pragma once

#include <cstdint>

#include "proto/hb_module/nim_wire.h"
#include "hb_common/util/byte_cursor.h"

struct nim_msg_header_t {
  std::uint32_t size;
  std::int32_t type;
  nim_msg_version_t version;
};

void encode_nim_header(const nim_msg_header_t& h, std::uint8_t out[kNimHeaderSize], ByteOrder order);
nim_msg_header_t decode_nim_header(const std::uint8_t in[kNimHeaderSize], ByteOrder order);

// Fixed records: each encoder writes the record's full size; each decoder returns
// false when the reader ran out.
void encode_nim_open_data(const nim_open_data_t& d, std::uint8_t out[kNimOpenDataSize], ByteOrder order);
bool decode_nim_open_data(ByteReader& r, nim_open_data_t& d);
void encode_nim_hb_send_info(const nim_hb_send_info_t& d, std::uint8_t out[kNimHbSendInfoSize], ByteOrder order);
bool decode_nim_hb_send_info(ByteReader& r, nim_hb_send_info_t& d);
void encode_nim_hb_monitor_info(const nim_hb_monitor_info_t& d, std::uint8_t out[kNimHbMonitorInfoSize],
                                ByteOrder order);
bool decode_nim_hb_monitor_info(ByteReader& r, nim_hb_monitor_info_t& d);
void encode_nim_open_response(const nim_open_response_data_t& d, std::uint8_t out[kNimOpenResponseSize],
                              ByteOrder order);
bool decode_nim_open_response(ByteReader& r, nim_open_response_data_t& d);
void encode_nim_adapter_status(const nim_adapter_status_t& d, std::uint8_t out[kNimAdapterStatusSize],
                               ByteOrder order);
bool decode_nim_adapter_status(ByteReader& r, nim_adapter_status_t& d);
void encode_nim_statistics(const nim_statistics_t& d, std::uint8_t out[kNimStatisticsSize], ByteOrder order);
bool decode_nim_statistics(ByteReader& r, nim_statistics_t& d);
void encode_nim_vendor_info(const nim_vendor_info_t& d, std::uint8_t out[kNimVendorInfoSize], ByteOrder order);
bool decode_nim_vendor_info(ByteReader& r, nim_vendor_info_t& d);
void encode_nim_error_data(const nim_error_data_t& d, std::uint8_t out[kNimErrorDataSize], ByteOrder order);
bool decode_nim_error_data(ByteReader& r, nim_error_data_t& d);

// Longest packed address: 4-byte head and 96 bytes.
inline constexpr std::size_t kNimPackedAddrMax = 4 + kNimAddrBytes;

// Writes the packed form of a held address (IPv4 or device) and returns its length;
// 0 for any other address type or an out-of-range length.
std::size_t encode_nim_address(const nim_adap_addr_union_t& a, std::uint8_t out[kNimPackedAddrMax],
                               ByteOrder order);

// Reads one packed address: NIM_MESSAGE_OK, NIM_MESSAGE_UNPACK_NO_MORE_DATA when the
// bytes run out, NIM_MESSAGE_UNPACK_INV_ADDR for a refused type or length.
nim_message_stat_t decode_nim_address(ByteReader& r, nim_adap_addr_union_t& a);
