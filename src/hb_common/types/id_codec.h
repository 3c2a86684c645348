// Wire forms of identifiers, address words and timevals inside daemon packets.
//
// An address word travels in network order, exactly as held; the one exception is
// the sentinel UNKNOWN_IP_ADDR, which is a host-order value: it travels in the
// message's order and a receiver of either order reads it back as UNKNOWN_IP_ADDR.
// An identifier is its address word then its instance word (message order). A wire
// timeval is two signed 32-bit words (seconds, microseconds) in message order.
#pragma once

#include <sys/time.h>

#include "hb_common/types/adapter_id.h"
#include "hb_common/util/byte_cursor.h"

bool encode_address_word(ByteWriter& w, std::uint32_t address);
bool decode_address_word(ByteReader& r, std::uint32_t& address);

bool encode_gsid(ByteWriter& w, const GSid_t& id);
bool decode_gsid(ByteReader& r, GSid_t& id);

bool encode_timeval32(ByteWriter& w, const timeval& t);
// Refuses microseconds outside 0..999999 (the reader is marked failed).
bool decode_timeval32(ByteReader& r, timeval& t);
