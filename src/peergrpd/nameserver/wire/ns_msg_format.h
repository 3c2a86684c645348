// The name-server messages between group daemons: their letters and the
// layout of every body.
//
// All of them travel on group number 0, as SUPP-BCAST (kind 3) or SUPP-MSG
// (kind 5) of the broadcast layer (pb_wire_format.h); the payload starts with
// the 32-bit letter and the body follows at payload offset 4. Every
// multi-byte field is in the sender's byte order, which the broadcast header
// announces; a receiver converts in place (ns_decode_endian.h) before it reads.
// Offsets below count from the payload's start; unused and padding bytes are
// written as zeros and never read. Names are zero-terminated texts of 1 to
// kMaxGroupName characters; a first-failure id is 43 bytes of text.
//
//   "A" abort (12):        0 letter | 4 broadcastType (32: 'I' or 'T') | 8 unused (4)
//   "C" take-over commit (12): 0 letter | 4 sender NodeId | 8 unused (4)
//   "D" delete (name + 14): 0 letter | 4 gid GroupId | 8 name
//   "G" grovel (10):       0 letter | 4 incarnation (16) | 6 unused (4)
//   "L"/"R" lookup and its response (name + 32):
//                          0 letter | 4 lookupType (32) | 8 GL (16) | 10 gid GroupId
//                          | 14 padding (16) | 16 rc (32: 1 or 0) | 20 name
//   "M" my-leader-is (16): 0 letter | 4 domainId NodeId | 8 sender's incarnation (16)
//                          | 10 seqNum (16) | 12 unused (4)
//   "P" proclaim (64):     0 letter | 4 domainId NodeId | 8 seqNum (16) | 10 padding (16)
//                          | 12 domainSize (32, signed) | 16 first-failure id (43) | 59 unused (5)
//   "S" dump, first form (14 + 24 g): 0 letter | 4 sender NodeId | 8 unused (4)
//                          | 12 g (16) | 14 the metagroup layer's 24-byte group records
//   "s" dump, second form (12 + 12 g + names): 0 letter, then a body whose
//                          offsets count from the body's start (payload offset 4):
//                          0 numberOfGroups (16) | 2 firstGroupOffset (16: 8, or 0 for no entry)
//                          | 4 version (16: 0) | 6 reserved (16)
//                          | 8 entries of 12 bytes: 0 gid GroupId | 4 seqNum (16) | 6 IamGL (16)
//                            | 8 nameOffset (16) | 10 nextGroupOffset (16, 0 in the last)
//                          | 8 + 12 g the names, packed in entry order
//   "T" take-over phase 1 (16): 0 letter | 4 sender NodeId | 8 newDomainId NodeId | 12 unused (4)
//   "U" update (name + 16): 0 letter | 4 gid GroupId | 8 seqNum (16) | 10 name
//   "X" die (51):          0 letter | 4 first-failure id (43) | 47 unused (4)
//
// A NodeId or GroupId is two 16-bit fields: the number, then the incarnation.
// Take-over phase 2 travels as the metagroup layer's delete payload in an
// MG-BCAST of metagroup type 9 (mg_wire_format.h).
#pragma once

#include <cstdint>

#include "peergrpd/broadcast/wire/pb_wire_format.h"

struct NsMsg {
  enum ENsMsgType : std::uint32_t {
    kAbort = 'A',
    kTakeOverCommit = 'C',
    kDelete = 'D',
    kGrovel = 'G',
    kInsertPhase1 = 'I',
    kLookup = 'L',
    kMyLeaderIs = 'M',
    kTakeOverPhase2 = 'O',
    kProclaim = 'P',
    kLookupResponse = 'R',
    kDumpStateV1 = 'S',
    kTakeOverPhase1 = 'T',
    kUpdate = 'U',
    kDieDomainDie = 'X',
    kDumpState = 's',
  };
};

namespace nswire {

// Longest group name in a directory message.
constexpr unsigned int kMaxGroupName = 64;
constexpr unsigned int kFfdcLength = 43;

constexpr unsigned int kLetter = 0;
constexpr unsigned int kBody = 4;

constexpr unsigned int kAbortType = 4;
constexpr unsigned int kAbortLength = 12;

constexpr unsigned int kCommitSender = 4;
constexpr unsigned int kCommitLength = 12;

constexpr unsigned int kDeleteGid = 4;
constexpr unsigned int kDeleteName = 8;
constexpr unsigned int kDeleteExtra = 14;

constexpr unsigned int kGrovelIncarnation = 4;
constexpr unsigned int kGrovelLength = 10;

constexpr unsigned int kLookupType = 4;
constexpr unsigned int kLookupGL = 8;
constexpr unsigned int kLookupGid = 10;
constexpr unsigned int kLookupRc = 16;
constexpr unsigned int kLookupName = 20;
constexpr unsigned int kLookupExtra = 32;

constexpr unsigned int kMliDomain = 4;
constexpr unsigned int kMliIncarnation = 8;
constexpr unsigned int kMliSeqNum = 10;
constexpr unsigned int kMliLength = 16;

constexpr unsigned int kProclaimDomain = 4;
constexpr unsigned int kProclaimSeqNum = 8;
constexpr unsigned int kProclaimDomainSize = 12;
constexpr unsigned int kProclaimFfdc = 16;
constexpr unsigned int kProclaimLength = 64;

constexpr unsigned int kDumpV1Sender = 4;
constexpr unsigned int kDumpV1Count = 12;
constexpr unsigned int kDumpV1Records = 14;

// "s": offsets inside the body (payload offset kBody).
constexpr unsigned int kDumpNumberOfGroups = 0;
constexpr unsigned int kDumpFirstGroupOffset = 2;
constexpr unsigned int kDumpVersion = 4;
constexpr unsigned int kDumpReserved = 6;
constexpr unsigned int kDumpHeaderLength = 8;
constexpr unsigned int kDumpEntryLength = 12;
constexpr unsigned int kEntryGid = 0;
constexpr unsigned int kEntrySeqNum = 4;
constexpr unsigned int kEntryIamGL = 6;
constexpr unsigned int kEntryNameOffset = 8;
constexpr unsigned int kEntryNextOffset = 10;

constexpr unsigned int kTakeOverSender = 4;
constexpr unsigned int kTakeOverNewDomain = 8;
constexpr unsigned int kTakeOverLength = 16;

constexpr unsigned int kUpdateGid = 4;
constexpr unsigned int kUpdateSeqNum = 8;
constexpr unsigned int kUpdateName = 10;
constexpr unsigned int kUpdateExtra = 16;

constexpr unsigned int kDieFfdc = 4;
constexpr unsigned int kDieLength = 51;

// A daemon below this level sends no first-failure ids in "X" and "P".
constexpr unsigned int kFfdcSenderLevel = 5;

constexpr std::uint32_t DumpStateLength(std::uint32_t groups, std::uint32_t namesWithZeros) {
  return kBody + kDumpHeaderLength + kDumpEntryLength * groups + namesWithZeros;
}

}  // namespace nswire
