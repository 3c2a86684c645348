// Bodies of the small ring messages. All travel in the sender's order.
//
// HEART_BEAT: empty, or 16 bytes of grace: wire timeval start @0, wire timeval
//   length @8 (two i32 each).
// DEATH_IN_FAMILY: 8 bytes, the dead adapter's id (id_codec.h).
// PING: 20 bytes, a member list prefix: i32 last_id = 1 @0, the pinger's id @4, its
//   group id @12.
// DISSOLVE_GROUP, BAD_MESSAGE, NOT_YOUR_NEIGHBOR, PING_ACK, PTC_ACK, COMMIT_ACK,
// COMMIT_BROADCAST_ACK: empty.
#pragma once

#include <sys/time.h>

#include <cstddef>
#include <cstdint>

#include "hb_common/types/adapter_id.h"
#include "hb_common/util/byte_cursor.h"

inline constexpr std::size_t kHeartbeatGraceSize = 16;
inline constexpr std::size_t kDeathBodySize = 8;
inline constexpr std::size_t kPingBodySize = 20;

bool encode_heartbeat_grace(ByteWriter& w, const timeval& start, const timeval& length);
bool decode_heartbeat_grace(const std::uint8_t* data, std::size_t len, ByteOrder order, timeval& start,
                            timeval& length);

bool encode_death_body(ByteWriter& w, const GSid_t& dead);
bool decode_death_body(const std::uint8_t* data, std::size_t len, ByteOrder order, GSid_t& dead);

bool encode_ping_body(ByteWriter& w, const GSid_t& id, const GSgid_t& gid);
bool decode_ping_body(const std::uint8_t* data, std::size_t len, ByteOrder order, GSid_t& id, GSgid_t& gid);
