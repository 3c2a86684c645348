// packet_str: the UDP packet between topology daemons, also the form of a local
// client's request inside the daemon.
//
// On the wire: a 76-byte header and at most 12344 body bytes (76 + len in all). The
// sender writes integers in its own byte order and address words in network order;
// the receiver recognises the order (packet_codec.h) and decodes. The record below is
// the in-memory form the daemon works on, never sent as an image.
//
//  off  width  field         meaning                                        order on the wire
//   0   8      Treceive      signing information ({0,0} unsigned; key       message order, two
//                            version and signature length when signed);     i32
//                            inside the daemon, a locally queued packet's
//                            delivery time
//   8   4      kind          Hb_Server_Messages, or a client request kind   message order
//  12   4      len           body bytes used (a signature in the body too)  message order
//  16   2      vers.major                                                   message order
//  18   2      vers.minor                                                   message order
//  20   8      from_id       the sending adapter                            identifier rule
//  28   8      from_group    the sender's group                             identifier rule
//  36   8      to_id         the addressee (a subnet broadcast address      identifier rule
//                            with the sender's instance for a broadcast)
//  44   8      to_group      the group meant, {0,0} for none                identifier rule
//  52   4      requestor     boot address of the sending adapter, 0 when    network order
//                            not one of the sender's adapters
//  56   4      reserved      seconds of the time of day the packet was      message order
//                            built (the replay window checks it)
//  60   4      status        Hb_Group_Status of the sender's group          message order
//  64   12     origin        daemon form: machinesId, fromOffset (48 when   message order, each
//                            not a local adapter), machinesInst; client     word
//                            form: pid, sfd, extra3
//  76   len    message       the body, in the sender's order; its records
//                            are decoded by the handler of the kind
// Identifier rule (id_codec.h): the address word in network order, the instance word
// in message order. Signatures are made and checked over the wire bytes from offset 8
// on, never over a re-encoded copy.
#pragma once

#include <cstddef>
#include <cstdint>

#include "hb_common/types/adapter_id.h"
#include "pulsard/protocol/protocol_version.h"

inline constexpr std::size_t PACKET_HEADER_SIZE = 76;
inline constexpr std::size_t PACKET_MAX_BODY = 12344;
inline constexpr std::size_t PACKET_MAX_SIZE = PACKET_HEADER_SIZE + PACKET_MAX_BODY;  // 12420

// The offset given in fromOffset when the sending address is not a local adapter.
inline constexpr std::uint32_t kNotALocalOffset = 48;
// machinesInst of a reply from a sender in the refresh quiescent state.
inline constexpr std::uint32_t kQuiescentInstance = 0x7FFFFFFF;

// A wire timeval: two signed 32-bit words.
struct hb_timeval32 {
  std::int32_t tv_sec;
  std::int32_t tv_usec;
};

struct packet_origin_server {
  std::uint32_t machinesId;    // the sender's machines list (cluster configuration); 0 = not set
  std::uint32_t fromOffset;    // network offset of the sending adapter, 0..47
  std::uint32_t machinesInst;  // the sender's configuration instance
};

struct packet_origin_client {
  std::int32_t pid;  // client process
  std::int32_t sfd;  // client socket
  std::uint32_t extra3;
};

union packet_origin {
  packet_origin_server server;
  packet_origin_client client;
};

struct packet_str {
  hb_timeval32 Treceive;
  std::int32_t kind;
  std::int32_t len;
  version vers;
  GSid_t from_id;
  GSgid_t from_group;
  GSid_t to_id;
  GSgid_t to_group;
  std::uint32_t requestor;
  std::uint32_t reserved;
  std::int32_t status;
  packet_origin origin;
  std::uint8_t message[PACKET_MAX_BODY];
};
