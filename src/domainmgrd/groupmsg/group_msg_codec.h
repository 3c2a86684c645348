// Encoding and decoding of the daemon group's segments (format:
// group_msg_format.h), the group state value and the stop-request text.
// No state; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "domainmgrd/groupmsg/group_msg_format.h"

namespace dmg {

// 1 on a little-endian host, 0 on a big-endian one.
int getLocalEndian();

// Flag byte 0 for a segment this node sends: the local byte order, and bit 1
// when `waiveQuorum` is non-zero; byte 1 zero.
void prepare_group_message_flag(groupMessage_hdr_t* hdr, int waiveQuorum);


// The 20 header bytes of `hdr` (numbers in local order, bit 0 as it stands).
void encode_segment_header(const groupMessage_hdr_t& hdr, unsigned char* raw);
// Reads a header from at least 20 raw bytes in the order bit 0 names; false
// when fewer bytes are given.
bool decode_segment_header(const unsigned char* raw, std::size_t size, groupMessage_hdr_t* hdr);

// A whole segment: the header and `count` payload bytes (count at most 1960).
// The first segment travels so; a later one (a vote's provider message) as
// build_later_segment makes it: always 1980 bytes, zero after its data.
std::vector<unsigned char> build_segment(const groupMessage_hdr_t& hdr, const unsigned char* data, std::size_t count);
std::vector<unsigned char> build_later_segment(const groupMessage_hdr_t& hdr, const unsigned char* data,
                                               std::size_t count);

// The first segment of a payload and the one after `previous`: positions as
// the format gives them; `waiveQuorum` sets bit 1. `payload` may be null only
// when totalLen is 0.
groupMessage_hdr_t first_segment_header(std::int32_t request, std::int32_t totalLen, int waiveQuorum);
groupMessage_hdr_t next_segment_header(const groupMessage_hdr_t& previous);
inline bool is_last_segment(const groupMessage_hdr_t& h) { return h.endPos >= h.totalLen - 1; }

// The name of a request code, or "Unknown message request [<code>]".
std::string msg_request_name(std::int32_t code);

// The state value of form 1 (8 bytes) in buf; *len = 8.
void packState(unsigned long long version, void* buf, int* len);
// -1 (version 0) for fewer than 8 bytes; 1 for exactly 8; -1 for 9 to 11
// (no whole form word); else the big-endian u32 at bytes 8-11, with the
// version from bytes 0-7 only when that is 1 or 2.
int unpackState(const void* buf, unsigned int len, unsigned long long* version);

// "<nodeNumber>-<nodeName>", cut to 255 bytes.
std::string encode_stop_request_message(int nodeNumber, const char* nodeName);
// The node number is the leading decimal number, the name everything after
// the first '-' (empty without one). False for a text longer than 255 bytes
// or a number that does not fit: then the request names no node.
bool decode_stop_request_message(const unsigned char* text, std::size_t length, int* nodeNumber,
                                 std::string* nodeName);

}  // namespace dmg
