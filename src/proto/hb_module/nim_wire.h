// The daemon-to-module protocol: message types, status codes and the records that
// travel between pulsard and its interface modules (ipnetmon, serialnetmon).
//
// The records below are the in-memory forms handed to and taken from NIM_message;
// they are never sent as memory images. On the socket every field sits at the offset
// given in its comment, integers in the message's byte order (the host's own order:
// both ends run on one host; NIM_message can be told another order) and address and
// port words in network order as the socket layer gives them. A 32-bit and a 64-bit
// build therefore exchange the same bytes.
//
// A message is a 24-byte header followed by `size` body bytes:
//   0  u32  size      body bytes after the header
//   4  i32  type      nim_msg_type_t
//   8  u16  major     of nim_msg_version_t
//  10  u16  minor
//  12  3 x u32        padding, written as zeros
#pragma once

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>

inline constexpr std::size_t kNimHeaderSize = 24;

// Every user builds messages of this size: header and body stay below it.
inline constexpr int kNimMessageSize = 20000;

enum nim_msg_type_t : std::int32_t {
  // daemon to module
  HA_NIM_OPEN = 1,
  HA_NIM_CLOSE = 2,
  HA_NIM_START_HB = 3,
  HA_NIM_MONITOR_HB = 4,
  HA_NIM_SEND_MSG = 5,
  HA_NIM_STOP_HB = 6,
  HA_NIM_STOP_MONITOR = 7,
  HA_NIM_ARE_YOU_ALIVE = 8,
  HA_NIM_EXIT = 9,
  HA_NIM_DMS_START = 10,
  HA_NIM_DMS_STOP = 11,
  // The module watches its neighbour's heartbeats but holds no key to check their
  // signatures: it passes each one up as an incoming packet, and the daemon sends
  // back those that came from the watched neighbour and passed its check. Only
  // these count.
  HA_NIM_HB_VERIFIED = 12,
  // module to daemon
  HA_NIM_OPEN_RESPONSE = 30,
  HA_NIM_ADAPTER_STATUS = 31,
  HA_NIM_INCOMING_MSG = 32,
  HA_NIM_REMOTE_ADAPTER_STAT = 33,
  HA_NIM_ERROR = 34,
  HA_NIM_I_AM_ALIVE = 35,
  HA_NIM_INFO = 36,  // defined, never sent, refused by the dispatcher
};

struct nim_msg_version_t {
  std::uint16_t major;
  std::uint16_t minor;
};

// The version both sides send and expect.
inline constexpr nim_msg_version_t kNimVersion{1, 1};

// True when v is newer than own (a greater major, or an equal major and a greater
// minor); the daemon refuses such module messages and counts them as errors.
constexpr bool nim_version_is_newer(nim_msg_version_t v, nim_msg_version_t own) {
  return v.major > own.major || (v.major == own.major && v.minor > own.minor);
}

enum nim_message_stat_t : int {
  NIM_MESSAGE_OK = 0,
  NIM_MESSAGE_MESSAGE_TOO_BIG = 1,
  NIM_MESSAGE_SEND_ERROR = 2,
  NIM_MESSAGE_RECEIVE_ERROR = 3,
  NIM_MESSAGE_RECEIVE_INV_DATA = 4,
  NIM_MESSAGE_UNPACK_NO_MORE_DATA = 5,
  NIM_MESSAGE_UNPACK_INV_ADDR = 6,
  NIM_MESSAGE_INV_MESSAGE = 7,
  NIM_MESSAGE_PACK_INV_DATA = 8,
  NIM_MESSAGE_EOF = 9,
};

// Short text for traces ("NIM_MESSAGE_EOF", ...; "unknown" otherwise).
const char* nim_message_stat_name(nim_message_stat_t s);

enum nim_comm_status_t : int {
  NIM_COMM_STAT_OK = 0,
  NIM_COMM_STAT_SOCKET_ERROR = 1,
  NIM_COMM_STAT_BIND_ERROR = 2,
  NIM_COMM_STAT_CONNECT_ERROR = 3,
  NIM_COMM_STAT_LISTEN_ERROR = 4,
  NIM_COMM_STAT_ACCEPT_ERROR = 5,
};

// Packed address on the wire: u16 addrtype, u16 addrlen, then addrlen bytes.
//   IPv4 (1): addrlen 16, a sockaddr_in image: u16 family (message order), port and
//             address (network order), 8 zero bytes; 20 bytes in all.
//   device (3): the name (cut to 95 characters) and its NUL, addrlen = that length
//             rounded up to an even number. The empty name is bytes 3,0,2,0,0,0 in
//             little-endian order.
//   2 is kept for IPv6 and refused on receipt; a receiver takes type 1 only with
//   addrlen 16 and type 3 only with addrlen below 97.
enum nim_addr_type_t : std::uint16_t {
  NIM_ADDR_IPV4 = 1,
  NIM_ADDR_IPV6 = 2,
  NIM_ADDR_DEVICE = 3,
};

inline constexpr int kNimDeviceNameMax = 95;  // characters kept of a device name
inline constexpr int kNimAddrBytes = 96;

// An address as the modules and the daemon hold it (memory only, 100 bytes).
struct nim_adap_addr_union_t {
  std::uint16_t addrtype;
  std::uint16_t addrlen;
  union {
    sockaddr_in in4;
    sockaddr_in6 in6;
    char device[kNimAddrBytes];  // always NUL-terminated
  } addr;
};

// Builders of held addresses.
nim_adap_addr_union_t nim_ipv4_address(const sockaddr_in& a);
nim_adap_addr_union_t nim_device_address(const char* name);  // null = the empty name

// HA_NIM_OPEN data, 52 bytes: u32 min_packet_size @0, max_packet_size @4,
// num_send_retries @8, bcast_enabled @12 (1 on), no_ping @16 (non-zero: the health
// check must not ping), 8 x i32 special_data @20 (not interpreted by the modules).
struct nim_open_data_t {
  std::uint32_t min_packet_size;
  std::uint32_t max_packet_size;
  std::uint32_t num_send_retries;
  std::uint32_t bcast_enabled;
  std::uint32_t no_ping;
  std::int32_t special_data[8];
};
inline constexpr std::size_t kNimOpenDataSize = 52;

// HA_NIM_START_HB data, 4 bytes: u32 how_often_msec @0, the send interval.
struct nim_hb_send_info_t {
  std::uint32_t how_often_msec;
};
inline constexpr std::size_t kNimHbSendInfoSize = 4;

// HA_NIM_MONITOR_HB data, 20 bytes: group @0 (word 0 an address in network order,
// word 1 a number in message order, as the daemon packet carries them), u32
// how_often_msec @8 (the check interval), u32 sensitivity @12 (missed checks
// tolerated), u32 machinesInst @16 (the configuration instance heartbeats carry).
struct nim_hb_monitor_info_t {
  std::uint32_t group[2];
  std::uint32_t how_often_msec;
  std::uint32_t sensitivity;
  std::uint32_t machinesInst;
};
inline constexpr std::size_t kNimHbMonitorInfoSize = 20;

enum nim_open_response_status_t : std::int32_t {
  HA_NIM_OPEN_OK = 0,
  HA_NIM_ADDRESS_MISSING = 1,
  HA_NIM_CANNOT_BIND_UDS = 2,
  HA_NIM_CANNOT_BIND_SOC = 3,
  HA_NIM_CANNOT_OPEN_DEV = 4,
  HA_NIM_SYSCALL_ERROR = 5,
  HA_NIM_NETMON_ERROR = 6,
  HA_NIM_BCAST_ADDR_ERROR = 7,
};

// HA_NIM_OPEN_RESPONSE data, 96 bytes: i32 status @0, i32 errno_val @4, i32
// error_code @8, char fct_name[64] @12 (the failing call), i32 bcast_flag @76,
// char ifname[16] @80. Texts are always NUL-terminated once decoded.
struct nim_open_response_data_t {
  std::int32_t status;  // nim_open_response_status_t
  std::int32_t errno_val;
  std::int32_t error_code;
  char fct_name[64];
  std::int32_t bcast_flag;
  char ifname[16];
};
inline constexpr std::size_t kNimOpenResponseSize = 96;

enum nim_adapter_state_t : std::int32_t {
  HA_NIM_ADAPTER_IS_UP = 1,
  HA_NIM_ADAPTER_IF_FLAG_DOWN = 2,
  HA_NIM_ADAPTER_IS_DOWN = 3,
  HA_NIM_ADAPTER_IS_MISCONFIGURED = 4,
  HA_NIM_ADAPTER_NETMON_ERROR = 5,
};

// Adapter status, 76 bytes: i32 state @0, i32 errno_val @4, char fct_name[64] @8,
// i32 error_code @72.
struct nim_adapter_status_t {
  std::int32_t state;  // nim_adapter_state_t
  std::int32_t errno_val;
  char fct_name[64];
  std::int32_t error_code;
};
inline constexpr std::size_t kNimAdapterStatusSize = 76;

// HA_NIM_I_AM_ALIVE counters, 136 bytes: seventeen u64 in this order from @0.
struct nim_statistics_t {
  std::uint64_t packets_sent;
  std::uint64_t icmp_packets_sent;
  std::uint64_t packets_rcvd;
  std::uint64_t icmp_packets_rcvd;
  std::uint64_t send_errors;
  std::uint64_t no_mbuf_send_errors;
  std::uint64_t dropped;
  std::uint64_t missed_hbs_current;
  std::uint64_t missed_hbs_total;
  std::uint64_t data[8];  // always zero
};
inline constexpr std::size_t kNimStatisticsSize = 136;

// Module identification, 192 bytes: char vendor[64] @0, version[64] @64, date[64] @128.
struct nim_vendor_info_t {
  char vendor[64];
  char version[64];
  char date[64];
};
inline constexpr std::size_t kNimVendorInfoSize = 192;

enum nim_error_level_t : std::int32_t {
  HA_NIM_ERROR_LEVEL_FATAL = 1,
  HA_NIM_ERROR_LEVEL_ERROR = 2,
  HA_NIM_ERROR_LEVEL_INFO = 3,
};

enum nim_error_code_t : std::int32_t {
  HA_NIM_ERROR_CODE_INTERNAL = 0,
  HA_NIM_ERROR_CODE_STUCK = 1,
  HA_NIM_ERROR_CODE_READ = 2,
  HA_NIM_ERROR_CODE_WRITE = 3,
  HA_NIM_ERROR_CODE_INVAL_REQ = 4,
  HA_NIM_ERROR_CODE_VERSION = 5,
  HA_NIM_ERROR_CODE_INPUT_TRAFFIC = 6,
  HA_NIM_ERROR_CODE_OUTPUT_TRAFFIC = 7,
  HA_NIM_ERROR_CODE_OTHER = 50,
};

// HA_NIM_ERROR data, 272 bytes: i32 error_level @0, i32 error_code @4, i32 value1
// @8, i32 value2 @12, char error_string[256] @16 (at most 255 characters).
struct nim_error_data_t {
  std::int32_t error_level;  // nim_error_level_t
  std::int32_t error_code;   // nim_error_code_t
  std::int32_t value1;
  std::int32_t value2;
  char error_string[256];
};
inline constexpr std::size_t kNimErrorDataSize = 272;
