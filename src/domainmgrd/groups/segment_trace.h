// The daemon group's messages as the trace shows them: a segment as it was
// sent, or a message as its segments were put together, each with its
// header numbers and its payload bytes. Written at debug level 9 only (a
// configuration update is large). Any thread.
#pragma once

#include <cstddef>

#include "domainmgrd/groupmsg/group_msg_format.h"
#include "domainmgrd/groupmsg/segment_reader.h"
#include "platform/peer_grp/peer_grp.h"

namespace dmg {

inline constexpr int kSegmentTraceLevel = 9;

// "----- (CURRENTLY SENT SEGMENT) <label> ----- ", then request, totalLen,
// startPos and endPos, then the `count` payload bytes the segment carries.
void recordBuffer(const groupMessage_hdr_t& segment, const unsigned char* data, std::size_t count, const char* label);
// "----- (ACCUMULATED MESSAGE BUFFER) <label> ----- ", then request,
// totalLen and endPos, then the payload put together so far.
void recordBuffer(const SegmentReader& accumulated, const char* label);

// The memberships a protocol notification carries, at trace level 2: the
// phase and proposer, each changed list labelled by what changed
// ("PEER_GRP_PROPOSED_MEMBERSHIP Changing Provider", "PEER_GRP_ONGOING_...",
// "..._UPDATED_...", "..._REJECTED_MEMBERSHIP Changing Providers"), the
// leave codes and "Current Providers". `p` may be null.
void recordMembership(const peer_grp_proposal_info_t* p);

}  // namespace dmg
