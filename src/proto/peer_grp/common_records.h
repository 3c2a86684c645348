// Sub-records shared by the requests and the notifications of the client
// protocol. Every field is in the host's order on the socket (see
// wire_order.h); offsets are bytes from the start of the record, padding is
// written as zeros and not read.
//
// peer_grp_provider_t (4)
//   0  2  _gs_instance_number  i16
//   2  2  _gs_node_number      i16
// cohort_protocol_token (8)
//   0  4  sequence_number      u32 (low 16 bits significant)
//   4  4  group_state_level    i32
// peer_grp_responsiveness_transfer_t (20)
//   0  4  gs_responsiveness_type                 u32 (kind low 16, action bits above)
//   4  4  gs_responsiveness_interval             u32 seconds
//   8  2  gs_responsiveness_response_time_limit  u16 seconds, 2 bytes padding
//  12  4  unused_gs_counter_location             u32, written 0, not read
//  16  4  gs_counter_length                      u32
// cohort_gattr (88), the client form of group attributes
//   0  2  cohort_version     u16        2  2  supp_version          u16
//   4  4  length             u32        8  2  batch_control         u16
//  10  2  num_phases         u16       12  2  src_refl_num_phases   u16
//  14  2  default_vote       u16       16  2  merge_ctrl            u16
//  18  2  time_limit         u16       20  2  src_refl_time_limit   u16
//  22  2  gs_merge_default_vote u16    24 32  group_name    text, NUL-padded
//  56 32  src_grp_name  text, NUL-padded
// cohort_protocol_hdr (16), the prefix of the proposal and vote requests
//   0  4  provider_token     i32
//   4  8  protocol_token     cohort_protocol_token
//  12  4  provider           peer_grp_provider_t
// peer_grp_domain_spec_t (12)
//   0  4  node_number  u32     4  4  instance_id  u32     8  4  size  u32
// peer_grp_norq_version_t (12)
//   0  2  version  u16   2  2  release  u16   4  2  modification  u16   6  2  fix  u16
//   8  4  quick_version  u32 (one byte per part, version in the top byte)
// peer_grp_limits (12)
//   0  4  max_provider_message_length  i32
//   4  4  max_state_value_length       i32
//   8  4  max_group_name_length        i32
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "proto/peer_grp/wire_order.h"

inline constexpr std::size_t kProviderWireSize = 4;
inline constexpr std::size_t kProtocolTokenWireSize = 8;
inline constexpr std::size_t kResponsivenessTransferWireSize = 20;
inline constexpr std::size_t kGattrWireSize = 88;
inline constexpr std::size_t kGattrNameSize = 32;
inline constexpr std::size_t kProtocolHdrWireSize = 16;
inline constexpr std::size_t kDomainSpecWireSize = 12;
inline constexpr std::size_t kNorqVersionWireSize = 12;
inline constexpr std::size_t kLimitsWireSize = 12;

// A group member: instance and node number. Instance and node -1 name the
// daemon itself (a protocol no provider proposed).
struct peer_grp_provider_t {
  std::int16_t _gs_instance_number = 0;
  std::int16_t _gs_node_number = 0;
  bool operator==(const peer_grp_provider_t&) const = default;
};

// The provider as one 32-bit id: node number in the upper half.
constexpr std::int32_t peer_grp_provider_id(peer_grp_provider_t p) {
  return static_cast<std::int32_t>((static_cast<std::uint32_t>(static_cast<std::uint16_t>(p._gs_node_number)) << 16) |
                                   static_cast<std::uint16_t>(p._gs_instance_number));
}
constexpr peer_grp_provider_t peer_grp_provider_from_id(std::int32_t id) {
  auto u = static_cast<std::uint32_t>(id);
  return {static_cast<std::int16_t>(u & 0xFFFF), static_cast<std::int16_t>(u >> 16)};
}

struct cohort_protocol_token {
  std::uint32_t sequence_number = 0;
  std::int32_t group_state_level = 0;
  bool operator==(const cohort_protocol_token&) const = default;
};

struct peer_grp_responsiveness_transfer_t {
  std::uint32_t gs_responsiveness_type = 0;
  std::uint32_t gs_responsiveness_interval = 0;
  std::uint16_t gs_responsiveness_response_time_limit = 0;
  std::uint32_t gs_counter_length = 0;
  bool operator==(const peer_grp_responsiveness_transfer_t&) const = default;
};

struct cohort_gattr {
  std::uint16_t cohort_version = 0;
  std::uint16_t supp_version = 0;
  std::uint32_t length = 0;
  std::uint16_t batch_control = 0;
  std::uint16_t num_phases = 0;
  std::uint16_t src_refl_num_phases = 0;
  std::uint16_t default_vote = 0;
  std::uint16_t merge_ctrl = 0;
  std::uint16_t time_limit = 0;
  std::uint16_t src_refl_time_limit = 0;
  std::uint16_t gs_merge_default_vote = 0;
  std::string group_name;    // at most 32 bytes; a 32-byte name has no NUL
  std::string src_grp_name;  // empty when the group has no source group
  bool operator==(const cohort_gattr&) const = default;
};

struct cohort_protocol_hdr {
  std::int32_t provider_token = 0;
  cohort_protocol_token protocol_token;
  peer_grp_provider_t provider;
  bool operator==(const cohort_protocol_hdr&) const = default;
};

struct peer_grp_domain_spec_t {
  std::uint32_t node_number = 0;
  std::uint32_t instance_id = 0;
  std::uint32_t size = 0;
  bool operator==(const peer_grp_domain_spec_t&) const = default;
};

struct peer_grp_norq_version_t {
  std::uint16_t version = 0;
  std::uint16_t release = 0;
  std::uint16_t modification = 0;
  std::uint16_t fix = 0;
  std::uint32_t quick_version = 0;
  bool operator==(const peer_grp_norq_version_t&) const = default;
};

// The version record of a packed version (one byte per part).
peer_grp_norq_version_t peer_grp_version_from_quick(std::uint32_t quick);

struct peer_grp_limits {
  std::int32_t max_provider_message_length = 0;
  std::int32_t max_state_value_length = 0;
  std::int32_t max_group_name_length = 0;
  bool operator==(const peer_grp_limits&) const = default;
};

// Values of protocol notifications that the client library hands on as
// they are (read and written with the notification: protocol_notification.h).
struct peer_grp_phase_info_t {
  std::uint16_t gs_num_phases = 0;
  std::uint16_t gs_phase_number = 0;
  bool operator==(const peer_grp_phase_info_t&) const = default;
};

struct peer_grp_leave_info_t {
  std::uint32_t gs_voluntary_or_failure = 0;  // peer_grp_leave_reasons_t bits
  std::uint32_t gs_voluntary_leave_code = 0;
  bool operator==(const peer_grp_leave_info_t&) const = default;
};

struct cohort_lowest_group_level {
  std::uint16_t supp_level = 0;    // lowest client-layer level of the providers
  std::uint16_t client_level = 0;  // lowest client level
  bool operator==(const cohort_lowest_group_level&) const = default;
};

// Writers append the record; readers take it (a short input fails the reader).
void put_provider(pgwire::Writer& w, const peer_grp_provider_t& p);
peer_grp_provider_t get_provider(pgwire::Reader& r);
void put_protocol_token(pgwire::Writer& w, const cohort_protocol_token& t);
cohort_protocol_token get_protocol_token(pgwire::Reader& r);
void put_responsiveness(pgwire::Writer& w, const peer_grp_responsiveness_transfer_t& t);
peer_grp_responsiveness_transfer_t get_responsiveness(pgwire::Reader& r);
void put_gattr(pgwire::Writer& w, const cohort_gattr& a);
cohort_gattr get_gattr(pgwire::Reader& r);
void put_protocol_hdr(pgwire::Writer& w, const cohort_protocol_hdr& h);
cohort_protocol_hdr get_protocol_hdr(pgwire::Reader& r);
void put_domain_spec(pgwire::Writer& w, const peer_grp_domain_spec_t& d);
peer_grp_domain_spec_t get_domain_spec(pgwire::Reader& r);
void put_norq_version(pgwire::Writer& w, const peer_grp_norq_version_t& v);
peer_grp_norq_version_t get_norq_version(pgwire::Reader& r);
void put_limits(pgwire::Writer& w, const peer_grp_limits& l);
peer_grp_limits get_limits(pgwire::Reader& r);
