// The voter result lists inside vote submissions and protocol broadcasts
// (exchanged only at domain code levels above 15). Lists selected by the
// collect bits (8 votes, 16 messages, 32 state values) follow the record
// count: per record, at a 4-byte boundary, the 8-byte id, the contents bits,
// the vote value (vote list, not approved), the summary code, the failure
// reason (with kVoteHasFailures), the state value and the message (each a
// 32-bit length and its bytes, padded, when its list is carried and the
// record holds one).
#pragma once

#include <cstdint>
#include <vector>

#include "peergrpd/messages/msg_cursor.h"
#include "peergrpd/messages/voter_info.h"

class SVProtocol;

// Writes the protocol's list for these collect bits; answers the address behind it.
std::uint8_t* WriteVoterInfoList(SVProtocol* p, unsigned short batch, std::uint8_t* at);

// Reads count records at the cursor; votes/states/messages say which lists
// are carried. False (cursor failed) when a record reaches past the message.
bool ReadVoterInfoList(MsgCursor& at, std::uint32_t count, bool votes, bool states, bool messages,
                       std::vector<VoterInfo>& out);
