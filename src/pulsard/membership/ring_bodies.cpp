#include "pulsard/membership/ring_bodies.h"

#include "hb_common/types/id_codec.h"

bool encode_heartbeat_grace(ByteWriter& w, const timeval& start, const timeval& length) {
  return encode_timeval32(w, start) && encode_timeval32(w, length);
}

bool decode_heartbeat_grace(const std::uint8_t* data, std::size_t len, ByteOrder order, timeval& start,
                            timeval& length) {
  ByteReader r(data, len, order);
  return decode_timeval32(r, start) && decode_timeval32(r, length);
}

bool encode_death_body(ByteWriter& w, const GSid_t& dead) { return encode_gsid(w, dead); }

bool decode_death_body(const std::uint8_t* data, std::size_t len, ByteOrder order, GSid_t& dead) {
  ByteReader r(data, len, order);
  return decode_gsid(r, dead);
}

bool encode_ping_body(ByteWriter& w, const GSid_t& id, const GSgid_t& gid) {
  return w.i32(1) && encode_gsid(w, id) && encode_gsid(w, gid);
}

bool decode_ping_body(const std::uint8_t* data, std::size_t len, ByteOrder order, GSid_t& id, GSgid_t& gid) {
  if (len < kPingBodySize) return false;
  ByteReader r(data, len, order);
  std::int32_t last = 0;
  return r.i32(last) && decode_gsid(r, id) && decode_gsid(r, gid);
}
