// The layouts of the daemon-to-daemon group messages: the message header in
// its three levels, the request header every body starts with, and the fixed
// parts of every body. A message is the whole payload of one broadcast-layer
// container; every integer is in the sender's byte order (converted on
// receipt), offsets count from the start of the payload.
//
// Message header, levels 1 to 13 (12 bytes) and 14 and above (16 bytes):
//   0 2 mMGInfo (ESuppMGinfo)  2 2 mVersion (message level)  4 2 mType
//   L1/L2: 6 2 mLength   8 2 mRequest  10 2 mNode
//   L3:    6 2 (pad)     8 4 mLength   12 2 mRequest  14 2 mNode
// mMGInfo, mVersion and mType keep their places at every level.
//
// Request header (H), the first part of every body:
//   level 1 (28): header 0, token 12 (8 bytes), proposer 20 (6) + 2 pad
//   level 2 (28): header 0, token 12, proposer 20 (8)
//   level 3 (32): header 0, token 16, proposer 24 (8)
//
// Behind H (offsets from H, the same at every level):
//   control info: phases +0 (u16), phase number +2, time limit +4; next at +8
//   join request:        attributes +0 (52 bytes at level 1, else 148)
//   leave request:       control; count +8, reason +12, leave code +16, id +20
//   expel request:       control; deact phase +8, flag length +12, count +16,
//                        ids from +20, then the flag bytes (aligned to 4)
//   failing providers:   count +0, records from +4: reason +0, id +4 (12 each)
//   state / pbm request: control; length +8, bytes from +12
//   announcement:        reason +0
//   change attributes:   control; attributes +6 (not aligned, no level 1 form)
//   prime info, refusal: whyRefused +0, goodAttributes +4, attributes +8,
//                        count behind the attributes, ids, padding, state
//                        length, state bytes
//   protocol broadcast:  phases +0, phase number +2, time limit +4, summary
//                        +8, current default +12, state word +16, contents
//                        +20, variable parts from +24
//   vote submission:     voters +0, vote +4, default +8, contents +12,
//                        failures +16, variable parts from +20
// Level-1 provider ids are 6 bytes; a list of them is padded to 4 at its end;
// leave and failure records stay 16 and 12 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace msgwire {

// Layout versions: 1 (level 1), 2 (levels 2 to 13), 3 (level 14 and above).
constexpr int LayoutForLevel(unsigned level) { return level <= 1 ? 1 : (level <= 13 ? 2 : 3); }

constexpr std::size_t kMGInfo = 0;
constexpr std::size_t kVersion = 2;
constexpr std::size_t kType = 4;
constexpr std::size_t kLength12 = 6;
constexpr std::size_t kRequest12 = 8;
constexpr std::size_t kNode12 = 10;
constexpr std::size_t kLength3 = 8;
constexpr std::size_t kRequest3 = 12;
constexpr std::size_t kNode3 = 14;

constexpr std::size_t MsgHeaderSize(int layout) { return layout == 3 ? 16 : 12; }
constexpr std::size_t LengthAt(int layout) { return layout == 3 ? kLength3 : kLength12; }
constexpr std::size_t RequestAt(int layout) { return layout == 3 ? kRequest3 : kRequest12; }
constexpr std::size_t NodeAt(int layout) { return layout == 3 ? kNode3 : kNode12; }
constexpr std::size_t TokenAt(int layout) { return MsgHeaderSize(layout); }
constexpr std::size_t ProposerAt(int layout) { return MsgHeaderSize(layout) + 8; }
constexpr std::size_t RequestHeaderSize(int layout) { return layout == 3 ? 32 : 28; }
constexpr std::size_t IdSize(int layout) { return layout == 1 ? 6 : 8; }

// Behind the request header.
constexpr std::size_t kCtlPhases = 0;
constexpr std::size_t kCtlPhaseNumber = 2;
constexpr std::size_t kCtlTimeLimit = 4;
constexpr std::size_t kAfterControl = 8;

constexpr std::size_t kLeaveCount = 8;
constexpr std::size_t kLeaveRecords = 12;
constexpr std::size_t kLeaveRecordSize = 16;
constexpr std::size_t kLeaveRecReason = 0;
constexpr std::size_t kLeaveRecCode = 4;
constexpr std::size_t kLeaveRecId = 8;

constexpr std::size_t kExpelDeactPhase = 8;
constexpr std::size_t kExpelFlagLength = 12;
constexpr std::size_t kExpelCount = 16;
constexpr std::size_t kExpelIds = 20;

constexpr std::size_t kFailCount = 0;
constexpr std::size_t kFailRecords = 4;
constexpr std::size_t kFailRecordSize = 12;
constexpr std::size_t kFailRecReason = 0;
constexpr std::size_t kFailRecId = 4;

constexpr std::size_t kValueLength = 8;
constexpr std::size_t kValueBytes = 12;

constexpr std::size_t kAnnounceReason = 0;

constexpr std::size_t kChangeAttr = 6;

constexpr std::size_t kPrimeWhyRefused = 0;
constexpr std::size_t kPrimeGoodAttributes = 4;
constexpr std::size_t kPrimeAttributes = 8;

constexpr std::size_t kBcastPhases = 0;
constexpr std::size_t kBcastPhaseNumber = 2;
constexpr std::size_t kBcastTimeLimit = 4;
constexpr std::size_t kBcastSummary = 8;
constexpr std::size_t kBcastDefault = 12;
constexpr std::size_t kBcastState = 16;
constexpr std::size_t kBcastContents = 20;
constexpr std::size_t kBcastRest = 24;

constexpr std::size_t kVoteVoters = 0;
constexpr std::size_t kVoteValue = 4;
constexpr std::size_t kVoteDefault = 8;
constexpr std::size_t kVoteContents = 12;
constexpr std::size_t kVoteFailures = 16;
constexpr std::size_t kVoteRest = 20;
constexpr std::size_t kVoteFailureRecordSize = 12;

// Leave and failure records of broadcasts (same 16-byte form as the request's).
constexpr std::size_t kBcastLeaveRecordSize = 16;

}  // namespace msgwire
