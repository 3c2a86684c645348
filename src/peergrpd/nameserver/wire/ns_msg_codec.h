// Reading and writing the name-server message bodies of ns_msg_format.h at
// their offsets, in an explicit byte order.
//
// Pure functions over caller buffers. A reader is handed the payload and its
// length and never reads beyond it: every count, offset and name is checked
// against the length, and a reader answers false with the reason in *why (a
// static text) for a body that does not fit, so that the caller traces it and
// drops the message. A writer is handed a buffer at least as long as the body
// it writes and fills unused bytes with zeros.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "peergrpd/nameserver/wire/ns_msg_format.h"
#include "peergrpd/runtime/byte_order.h"
#include "peergrpd/runtime/ffdc_id.h"
#include "peergrpd/runtime/group_id.h"
#include "peergrpd/runtime/node_id.h"
#include "peergrpd/runtime/sequence_num.h"

// The letter at payload offset 0; false when the payload is shorter than 4.
bool nsReadLetter(const std::uint8_t* payload, std::uint32_t length, ByteOrder order, std::uint32_t* letter);
void nsWriteLetter(std::uint8_t* payload, std::uint32_t letter, ByteOrder order);

struct NsAbortMsg {
  std::uint32_t broadcastType = 0;
};
bool nsReadAbort(const std::uint8_t* p, std::uint32_t length, ByteOrder order, NsAbortMsg* out, const char** why);
void nsWriteAbort(std::uint8_t* p, const NsAbortMsg& m, ByteOrder order);

struct NsTakeOverCommitMsg {
  NodeId sender;
};
bool nsReadTakeOverCommit(const std::uint8_t* p, std::uint32_t length, ByteOrder order, NsTakeOverCommitMsg* out,
                          const char** why);
void nsWriteTakeOverCommit(std::uint8_t* p, const NsTakeOverCommitMsg& m, ByteOrder order);

struct NsTakeOverPhase1Msg {
  NodeId sender;
  NodeId newDomainId;
};
bool nsReadTakeOverPhase1(const std::uint8_t* p, std::uint32_t length, ByteOrder order, NsTakeOverPhase1Msg* out,
                          const char** why);
void nsWriteTakeOverPhase1(std::uint8_t* p, const NsTakeOverPhase1Msg& m, ByteOrder order);

struct NsGrovelMsg {
  SequenceNum incarnationNumber;
};
bool nsReadGrovel(const std::uint8_t* p, std::uint32_t length, ByteOrder order, NsGrovelMsg* out, const char** why);
void nsWriteGrovel(std::uint8_t* p, const NsGrovelMsg& m, ByteOrder order);

struct NsMyLeaderIsMsg {
  NodeId domainId;
  SequenceNum myIncarnationNumber;
  SequenceNum seqNum;
};
bool nsReadMyLeaderIs(const std::uint8_t* p, std::uint32_t length, ByteOrder order, NsMyLeaderIsMsg* out,
                      const char** why);
void nsWriteMyLeaderIs(std::uint8_t* p, const NsMyLeaderIsMsg& m, ByteOrder order);

struct NsProclaimMsg {
  NodeId domainId;
  SequenceNum seqNum;
  std::int32_t domainSize = 0;
  FFDCID ffdc;
};
bool nsReadProclaim(const std::uint8_t* p, std::uint32_t length, ByteOrder order, NsProclaimMsg* out,
                    const char** why);
void nsWriteProclaim(std::uint8_t* p, const NsProclaimMsg& m, ByteOrder order);
// Writes only the first-failure id of a built proclaim (one per addressee).
void nsWriteProclaimFfdc(std::uint8_t* p, const FFDCID& id);

struct NsDieDomainDieMsg {
  FFDCID ffdc;
};
bool nsReadDie(const std::uint8_t* p, std::uint32_t length, NsDieDomainDieMsg* out, const char** why);
void nsWriteDie(std::uint8_t* p, const NsDieDomainDieMsg& m, ByteOrder order);

// "L" and "R" share one layout.
struct NsLookupMsg {
  std::uint32_t nsMsgType = NsMsg::kLookup;
  std::uint32_t lookupType = 0;
  std::uint16_t GL = 0;
  GroupId gid;
  std::uint32_t rc = 0;
  std::string name;
};
bool nsReadLookup(const std::uint8_t* p, std::uint32_t length, ByteOrder order, NsLookupMsg* out, const char** why);
// Payload length of a lookup for a name of n characters.
constexpr std::uint32_t nsLookupLength(std::uint32_t n) { return n + nswire::kLookupExtra; }
void nsWriteLookup(std::uint8_t* p, std::uint32_t length, const NsLookupMsg& m, ByteOrder order);
// Turns a received "L" into its "R" in place: letter, GL, gid and rc.
void nsWriteLookupAnswer(std::uint8_t* p, std::uint16_t GL, GroupId gid, std::uint32_t rc, ByteOrder order);

struct NsUpdateMsg {
  GroupId gid;
  SequenceNum seqNum;
  std::string name;
};
bool nsReadUpdate(const std::uint8_t* p, std::uint32_t length, ByteOrder order, NsUpdateMsg* out, const char** why);
constexpr std::uint32_t nsUpdateLength(std::uint32_t n) { return n + nswire::kUpdateExtra; }
void nsWriteUpdate(std::uint8_t* p, std::uint32_t length, const NsUpdateMsg& m, ByteOrder order);

struct NsDeleteMsg {
  GroupId gid;
  std::string name;
};
bool nsReadDelete(const std::uint8_t* p, std::uint32_t length, ByteOrder order, NsDeleteMsg* out, const char** why);
constexpr std::uint32_t nsDeleteLength(std::uint32_t n) { return n + nswire::kDeleteExtra; }
void nsWriteDelete(std::uint8_t* p, std::uint32_t length, const NsDeleteMsg& m, ByteOrder order);

// One group of a dump, either form.
struct NsDumpedGroup {
  GroupId gid;
  SequenceNum seqNum;
  bool iAmGL = false;
  std::string name;
};

// "S": sender, and every record.
struct NsDumpStateV1Msg {
  NodeId sender;
  std::vector<NsDumpedGroup> groups;
};
bool nsReadDumpStateV1(const std::uint8_t* p, std::uint32_t length, ByteOrder order, NsDumpStateV1Msg* out,
                       const char** why);

// "s": the entries in the order their offsets give. A dump whose entry count,
// offsets or names do not fit the payload, or whose next-entry offsets would
// visit an entry twice, is refused whole.
struct NsDumpStateMsg {
  std::vector<NsDumpedGroup> groups;
};
bool nsReadDumpState(const std::uint8_t* p, std::uint32_t length, ByteOrder order, NsDumpStateMsg* out,
                     const char** why);
// The payload length of an "s" for these groups.
std::uint32_t nsDumpStateLength(const std::vector<NsDumpedGroup>& groups);
void nsWriteDumpState(std::uint8_t* p, std::uint32_t length, const std::vector<NsDumpedGroup>& groups,
                      ByteOrder order);

// True when the text is a group name a message may carry.
bool nsValidGroupName(const std::string& name);
