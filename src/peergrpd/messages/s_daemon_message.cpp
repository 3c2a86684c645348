/*
 * Builds, queues, stamps and traces the messages that a group's daemons exchange. The constructor
 * used decides whether a message is outgoing, received, a local callback or a copy waiting for a
 * later protocol; the last three queue themselves as they are constructed. hdr is a private copy
 * of the wire header, and msgLevel selects the layout by which it is read. NewPayload copies hdr
 * to the front of a fresh container, so a header field must be set before that call or written in
 * both places. A message holds one reference on its container, which the destructor drops unless a
 * future copy has taken it over.
 */
#include "peergrpd/messages/s_daemon_message.h"

#include <cstdio>
#include <cstring>
#include <ostream>

#include "peergrpd/broadcast/wire/pb_container.h"
#include "peergrpd/daemon/code_level.h"
#include "peergrpd/group/s_group.h"
#include "peergrpd/group/s_provider.h"
#include "peergrpd/group/sv_supp_member.h"
#include "peergrpd/messages/id_record_codec.h"
#include "peergrpd/messages/msg_format.h"
#include "peergrpd/protocol/s_protocol_mgr.h"
#include "peergrpd/protocol/sv_protocol.h"
#include "peergrpd/runtime/ffdc_log.h"
#include "peergrpd/runtime/ffdc_templates.h"
#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_stream.h"
#include "proto/peer_grp/peer_grp_enums.h"
#include "peergrpd/runtime/trace_at_level.h"

// Every constructor raises the first count and the destructor the second, so their difference is
// the number of messages alive.
std::int32_t SDaemonMessage::numberOfSDaemonMessagesConstructed = 0;
std::int32_t SDaemonMessage::numberOfSDaemonMessagesDestructed = 0;

namespace {
// The domain's level as it stands, without the floor of 2 that OutgoingLevel applies.
unsigned int DomainLevel() { return static_cast<unsigned int>(gCodeLevel.GetCodeLevel()); }
}  // namespace

// The level stamped on messages this daemon writes: the domain's code level,
// but never 1. Its writers lay out only levels 2 and 3, and a message is read
// by its stamp, so stamp and layout always agree.
unsigned int SDaemonMessage::OutgoingLevel() {
  // Domain levels 0 and 1 both give 2, and a level of 3 stays 3.
  unsigned int level = DomainLevel();
  return level < 2 ? 2 : level;
}

// The layout a message written now would have. It can differ from Layout(), which follows the
// stamp this message already carries.
int SDaemonMessage::WriteLayout() { return msgwire::LayoutForLevel(OutgoingLevel()); }

// A received message keeps its sender's level, so every offset into it must come from this and not
// from the domain's level.
int SDaemonMessage::Layout() const { return msgwire::LayoutForLevel(msgLevel); }

// Leaves only the version set; the remaining fields are zero until someone fills them in.
void SDaemonMessage::InitHeaderCopy(unsigned int level) {
  std::memset(hdr, 0, sizeof hdr);
  hf::wr16(hdr + msgwire::kVersion, static_cast<std::uint16_t>(level));
}

// The type is set in the member but not in hdr, where type, node, token and proposer are still
// zero and have to be written before sending.
SDaemonMessage::SDaemonMessage(SGroup* group)
    : type(kPrimeGroupInfoMsg), myGroup(group), protocol(nullptr), msgLevel(OutgoingLevel()) {
  ++numberOfSDaemonMessagesConstructed;
  InitHeaderCopy(msgLevel);
  GS_TRACE(TRACE_DEBUG) << "Constructed an empty outgoing supp daemon message." << endl;
}

SDaemonMessage::SDaemonMessage(ESDaemonMsgType t, SGroup* group, SVProtocol* prot,
                               const SProtocolToken& token, SVSuppMember* proposer)
    : type(t), myGroup(group), protocol(prot), msgLevel(OutgoingLevel()) {
  ++numberOfSDaemonMessagesConstructed;
  InitHeaderCopy(msgLevel);
  int layout = Layout();
  hf::wr16(hdr + msgwire::kType, static_cast<std::uint16_t>(t));
  // The receiving daemon compares this field with the node the message came from and ignores a
  // request where they differ.
  hf::wr16(hdr + msgwire::NodeAt(layout), gMyNodeId.nodeNum);
  idwire::WriteProtocolToken(token, hdr + msgwire::TokenAt(layout));
  // Without a proposer a default-constructed id is written, so the field is filled either way.
  SProviderId id = proposer ? *proposer->GetProviderId() : SProviderId();
  idwire::WriteProviderId(id, hdr + msgwire::ProposerAt(layout), layout);
  GS_TRACE(TRACE_DEBUG) << "Constructed an outgoing supp daemon message." << endl;
}

// Wraps a container received from another daemon. The type starts as -1 and the level as 1, and
// both stay so if the payload is too short to hold a type; the message is still queued, and
// ReadMessage drops it as unknown.
SDaemonMessage::SDaemonMessage(SGroup* group, PBContainer* c, SVProtocol* prot, NodeNum source)
    : type(static_cast<ESDaemonMsgType>(-1)),
      myGroup(group),
      protocol(prot),
      msgLevel(1),
      container(c),
      sourceNode(source) {
  ++numberOfSDaemonMessagesConstructed;
  // The message takes a reference of its own, independent of the caller's, and its destructor
  // gives it back.
  container->IncrementReferenceCount();
  const std::uint8_t* p = container->PayloadAddr();
  std::uint32_t len = container->payloadLength;
  if (len >= msgwire::kType + 2) {
    std::uint16_t level = hf::rd16(p + msgwire::kVersion);
    // Level zero is read as level 1, so the rest of the code never has to choose a layout for it.
    if (level == 0) {
      GS_TRACE(TRACE_FYI) << "Incoming SDaemonMessage has level zero!" << CodeLevel(CodeLevel::kFirstLevel) << endl;
      level = 1;
    }
    msgLevel = level;
    type = static_cast<ESDaemonMsgType>(hf::rd16(p + msgwire::kType));
    // The level must be known first because it determines the header size. The copy stops at what
    // arrived: with a 40-byte header and 30 bytes received, 30 are copied, and ValidateReceived
    // later drops the message as too short.
    std::uint32_t n = static_cast<std::uint32_t>(msgwire::RequestHeaderSize(Layout()));
    std::memcpy(hdr, p, n < len ? n : len);
  }
  GS_TRACE(TRACE_DEBUG) << "Incoming SDaemonMessage of level [" << msgLevel << "]" << endl;
  // Queued last, once type, level and header are in place for whoever reads the queue.
  AppendIncomingMessage();
  GS_TRACE(TRACE_DEBUG) << "Received incoming supp daemon message." << endl;
}

// Makes a callback, which this daemon queues for itself. It gets no container, and that is how
// ReadMessage tells it from a message of the same type that came over the wire.
SDaemonMessage::SDaemonMessage(SGroup* group, ESDaemonMsgType t, NodeNum node)
    : type(t), myGroup(group), protocol(nullptr), msgLevel(DomainLevel()), affectedNode(node) {
  ++numberOfSDaemonMessagesConstructed;
  InitHeaderCopy(msgLevel);
  AppendIncomingMessage();
  if (t == kWeAreGroupLeaderMsg)
    GS_TRACE(TRACE_DEBUG) << "Constructed WeAreGroupLeader callback message ." << endl;
  else
    GS_TRACE(TRACE_DEBUG) << "Constructed node [" << node << "] deleted callback message ." << endl;
}

// Takes over the other message's container without adding a reference. The caller must therefore
// clear deleteContents on the original, or one reference would be released twice.
SDaemonMessage::SDaemonMessage(SDaemonMessage* other)
    : type(other->type),
      myGroup(other->myGroup),
      protocol(other->protocol),
      msgLevel(other->msgLevel),
      container(other->container),
      affectedNode(other->affectedNode),
      sourceNode(other->sourceNode) {
  ++numberOfSDaemonMessagesConstructed;
  std::memcpy(hdr, other->hdr, sizeof hdr);
  // Goes on the future queue, not the incoming one, so it is read again only when future messages
  // are asked for.
  AppendIncomingFutureMessage();
  GS_TRACE(TRACE_DEBUG) << "Constructed future deamon message." << endl;
}

// Drops the container reference unless the contents were promoted to a future message, whose own
// destructor will then drop it.
SDaemonMessage::~SDaemonMessage() {
  ++numberOfSDaemonMessagesDestructed;
  if (deleteContents) {
    if (TRACEABLE(TRACE_DEBUG)) {
      GS_TRACE(TRACE_DEBUG) << "Destroying SDaemonMessage:";
      // Must run before the reference is released, because the dump reads the container's length.
      WriteData(_traceStream);
    }
    if (container) container->DecrementReferenceCount();
  } else {
    GS_TRACE(TRACE_DEBUG) << "Message contents promoted to future.  Do not delete container." << endl;
  }
  container = nullptr;
}

// Gives the message a fresh container of n bytes, header included, and returns its start; callers
// write their body after the request header. The length, and the request if setRequest is true, go
// into hdr first so that the copy into the payload carries them.
std::uint8_t* SDaemonMessage::NewPayload(std::uint32_t n, std::uint16_t request, Boolean setRequest) {
  int layout = Layout();
  if (layout == 3)
    hf::wr32(hdr + msgwire::kLength3, n);
  else
    hf::wr16(hdr + msgwire::kLength12, static_cast<std::uint16_t>(n));
  if (setRequest) hf::wr16(hdr + msgwire::RequestAt(layout), request);
  // The old container is released here, so pointers taken from an earlier Payload() or
  // NewPayload() must not be used after this call.
  if (container) container->DecrementReferenceCount();
  container = new PBContainer(n);
  std::uint8_t* p = container->PayloadAddr();
  // Zeroed so that padding and any field the caller leaves unset go out as zero, not as leftover
  // memory.
  std::memset(p, 0, n);
  std::size_t h = msgwire::RequestHeaderSize(layout);
  // A payload shorter than the header receives only the part that fits.
  std::memcpy(p, hdr, h < n ? h : n);
  return p;
}

// Null goes together with a PayloadLength of 0, so a cursor made from the pair has nothing to
// read.
const std::uint8_t* SDaemonMessage::Payload() const { return container ? container->PayloadAddr() : nullptr; }

std::uint32_t SDaemonMessage::PayloadLength() const { return container ? container->payloadLength : 0; }

unsigned int SDaemonMessage::MessageLength() const { return container ? container->payloadLength : 0; }

// Read from hdr and not from the payload, so it also works on a message without a container.
NodeNum SDaemonMessage::HeaderNode() const { return hf::rd16(hdr + msgwire::NodeAt(Layout())); }

std::uint16_t SDaemonMessage::HeaderRequest() const { return hf::rd16(hdr + msgwire::RequestAt(Layout())); }

// The info field has the same offset in every layout, which lets a refusal keep it when the layout
// changes.
std::uint16_t SDaemonMessage::HeaderMGInfo() const { return hf::rd16(hdr + msgwire::kMGInfo); }

// Sets or clears the direction flag in hdr and, if a payload already exists, there as well. It can
// thus be called before or after NewPayload with the same result.
void SDaemonMessage::MessageToGL(Boolean goToGL) {
  std::uint16_t info = hf::rd16(hdr + msgwire::kMGInfo);
  info = goToGL ? static_cast<std::uint16_t>(info | kSuppMsgGoingToGL)
                : static_cast<std::uint16_t>(info & ~kSuppMsgGoingToGL);
  hf::wr16(hdr + msgwire::kMGInfo, info);
  if (container && container->payloadLength >= 2) hf::wr16(container->PayloadAddr() + msgwire::kMGInfo, info);
}

void SDaemonMessage::MessageBcastType(int bType) {
  std::uint16_t info = hf::rd16(hdr + msgwire::kMGInfo);
  // The three bits of 0xE0 are cleared before the new flags go in, so nothing in them carries over
  // from an earlier call. The other bits, such as the direction, are kept.
  info = static_cast<std::uint16_t>((info & ~0xE0) | kSuppMsgIsBcast);
  switch (bType) {
    case 2: info |= kSuppMsgBcastType2; break;
    case 3: info |= kSuppMsgBcastType3; break;
    case 4: info |= kSuppMsgBcastType4; break;
    default:
      GS_TRACE(TRACE_ERROR) << TraceLabel(GS_ERROR_ER) << "Setting invalid bcast type[" << bType
                            << "]in supp message." << endl;
      peergrp_send_ffdc_and_wait(1, 100000);
      WriteDataLevel(_traceStream, TraceLevel(TRACE_FYI));
      ha_assert("gkFALSE == gkTRUE", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
  }
  hf::wr16(hdr + msgwire::kMGInfo, info);
  if (container && container->payloadLength >= 2) hf::wr16(container->PayloadAddr() + msgwire::kMGInfo, info);
}

// Tests a bare container, before any message object has been made from it. The flag is in the
// first two bytes of the payload, so a container shorter than that, or none, answers false.
Boolean SDaemonMessage::IsMessageToGL(PBContainer* c) {
  if (c == nullptr || c->payloadLength < 2) return gkFALSE;
  return (hf::rd16(c->PayloadAddr()) & kSuppMsgGoingToGL) != 0;
}

// Sets nothing in the message: it maps this daemon's protocol kind to the PEER_GRP code that goes
// into a header's request field.
int SDaemonMessage::SetRequest(int reqType) {
  switch (reqType) {
    case SVProtocol::kProtFailureLeave: return PEER_GRP_FAILURE_LEAVE;
    case SVProtocol::kProtCastOut: return PEER_GRP_CAST_OUT;
    case SVProtocol::kProtMerge: return PEER_GRP_MERGE;
    case SVProtocol::kProtSourceStateReflection: return PEER_GRP_SOURCE_STATE_REFLECTION;
    case SVProtocol::kProtJoin: return PEER_GRP_JOIN;
    case SVProtocol::kProtExpel: return PEER_GRP_EXPEL;
    case SVProtocol::kProtLeave: return PEER_GRP_LEAVE;
    case SVProtocol::kProtGroupAttributesChange: return PEER_GRP_GROUP_ATTRIBUTE_CHANGE;
    case SVProtocol::kProtStateValueChange: return PEER_GRP_STATE_VALUE_CHANGE;
    case SVProtocol::kProtProviderMessage: return PEER_GRP_PROVIDER_MESSAGE;
    case SVProtocol::kProtResponsiveness: return PEER_GRP_RESPONSIVENESS;
    default:
      GS_TRACE(TRACE_ERROR) << TraceLabel(GS_ERROR_ER) << "Unknown daemon message request type[" << reqType
                            << ":" << GetMessageTypeStr(reqType) << "]" << endl;
      peergrp_send_ffdc_and_wait(1, 100000);
      ha_assert("gkFALSE == gkTRUE", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
  }
}

// The table is indexed by type number, so its order must match the enum, and a new type needs its
// name at the same position.
const char* SDaemonMessage::GetMessageTypeStr(int t) {
  static const char* const names[] = {
      "kJoinRequestMsg",       "kLeaveRequestMsg",      "kExpelRequestMsg",     "kFailingProviderMsg",
      "kFailingNodeMsg",       "kStateRequestMsg",      "kPBMRequestMsg",       "kSourceReflectionMsg",
      "kMergeRequestMsg",      "kPrimeRequestMsg",      "kVoteSubmissionMsg",   "kAnnouncementRequestMsg",
      "kJoinRefusalMsg",       "kPrimeGroupInfoMsg",    "kFirstPhaseBcastMsg",  "kNPhaseBcastMsg",
      "kApprovedBcastMsg",     "kRejectedBcastMsg",     "kOnePhaseBcastMsg",    "kWeAreGroupLeaderMsg",
      "kMetaGroupInsertMsg",   "kMetaGroupDeleteMsg",   "kChangeAttrRequestMsg"};
  if (t >= 0 && t <= kVeryLastDaemonMessage) return names[t];
  // One buffer serves all unknown types, so the returned text lasts only until the next such call.
  // Forty bytes are enough: the text with eight hex digits, as for -1, takes 34 including the
  // terminator.
  static char unknown[40];
  std::snprintf(unknown, sizeof unknown, "Unknown message type[0x%x]!", static_cast<unsigned>(t));
  return unknown;
}

// Sends a vote that is tied to no particular protocol, by way of the wildcard token. The message
// lives on the stack and gives up its container reference on return.
void SDaemonMessage::SubmitDummyVote() {
  SDaemonMessage vote(kVoteSubmissionMsg, myGroup, protocol, SVProtocol::fkWildCardProtocolToken(),
                      myGroup ? myGroup->cohortProvider : nullptr);
  vote.CreateVoteSubmission();
}

// Null can mean that no protocol matched or that there is no group or manager to ask; callers
// cannot tell which. The two lookups below behave the same way.
SVSuppMember* SDaemonMessage::FindLocalProtocol(SProviderId* pId, int protType, Boolean inError, int errCode) {
  return myGroup && myGroup->protocolManager
             ? myGroup->protocolManager->FindLocalProtocol(pId, protType, inError, errCode)
             : nullptr;
}

SVSuppMember* SDaemonMessage::FindLocalFailureProtocol(SProviderId* pId, int failReason, int protType) {
  return myGroup && myGroup->protocolManager
             ? myGroup->protocolManager->FindLocalFailureProtocol(pId, failReason, protType)
             : nullptr;
}

SVProtocol* SDaemonMessage::FindAndClearUnsentProtocol(SProviderId* pId, int protType, int handling) {
  return myGroup && myGroup->protocolManager
             ? myGroup->protocolManager->FindAndClearUnsentProtocol(pId, protType, handling)
             : nullptr;
}

// Only traces and counts. It neither dequeues nor deletes the message, so the caller must return
// by itself afterwards.
void SDaemonMessage::Drop(const char* why) {
  GS_TRACE(TRACE_WEIRD) << TraceLabel(TraceLabel::kNoLabel) << "Ignoring daemon message: " << why << endl;
  // The guard spares the formatting of the whole message when this level is not being traced.
  if (TRACEABLE(TRACE_WEIRD)) WriteDataLevel(_traceStream, TraceLevel(TRACE_WEIRD));
  if (myGroup) ++myGroup->numberSDaemonMsgDropped;
}

TraceStream& SDaemonMessage::WriteMessageType(TraceStream& ts) {
  return ts << "type:[" << GetMessageTypeStr(type) << "]";
}

TraceStream& SDaemonMessage::WriteMessageRequest(TraceStream& ts) {
  static const char* const names[] = {"PEER_GRP_RESPONSIVENESS",  "PEER_GRP_JOIN",
                                      "PEER_GRP_FAILURE_LEAVE",   "PEER_GRP_LEAVE",
                                      "PEER_GRP_EXPEL",           "PEER_GRP_STATE_VALUE_CHANGE",
                                      "PEER_GRP_PROVIDER_MESSAGE", "PEER_GRP_CAST_OUT",
                                      "PEER_GRP_SOURCE_STATE_REFLECTION", "PEER_GRP_MERGE"};
  unsigned r = HeaderRequest();
  ts << "request[";
  // Codes 0 to 9 index the table and 11 is the attribute change, so 10 is printed as unknown with
  // its number.
  if (r <= 9)
    ts << names[r];
  else if (r == 11)
    ts << "PEER_GRP_GROUP_ATTRIBUTE_CHANGE";
  else
    ts << "Unknown request type(" << r << ")!";
  return ts << "]";
}

// contents is a set of bits, and the text of each set bit is printed in table order. A value of 3,
// which is 1 and 2, gives [Membership State value]; bits without an entry print nothing.
TraceStream& SDaemonMessage::WriteContentFlag(TraceStream& ts, int contents) {
  ts << "[";
  const struct {
    int bit;
    const char* text;
  } parts[] = {{1, "Membership "},   {2, "State value"}, {8, "Source state value"}, {4, "Provider message"},
               {16, "Expel"},        {32, "Leave"},      {256, "Change attributes"}};
  for (const auto& p : parts)
    if (contents & p.bit) ts << p.text;
  return ts << "]" << endl;
}

// Works like the content flags: a code of 10, which is 2 and 8, prints the explicit and the
// default reject.
TraceStream& SDaemonMessage::WriteRejectSummaryCode(TraceStream& ts, int code) {
  ts << "[";
  const struct {
    int bit;
    const char* text;
  } parts[] = {{2, "PEER_GRP_EXPLICIT_REJECT "},        {8, "PEER_GRP_DEFAULT_REJECT "},
               {4, "PEER_GRP_DEFAULT_APPROVE "},        {16, "PEER_GRP_TIME_LIMIT_EXCEEDED "},
               {32, "PEER_GRP_PROVIDER_FAILED"},        {0x400, "PEER_GRP_DEACTIVATE_UNSUCCESSFUL"},
               {0x800, "PEER_GRP_DEACTIVATE_TIME_LIMIT_EXCEEDED "}};
  for (const auto& p : parts)
    if (code & p.bit) ts << p.text;
  return ts << "]" << endl;
}

TraceStream& SDaemonMessage::WriteData(TraceStream& ts) {
  ts << "SDaemonMessage:";
  WriteMessageType(ts);
  // The request is printed for the broadcast types only; for any other type the field is left out
  // of the trace.
  if (type >= kFirstBcastMsg && type <= kLastProtocolBcastMsg) WriteMessageRequest(ts);
  ts << "from node[" << HeaderNode() << "] level [" << msgLevel << "]"
     << " length[" << MessageLength() << "]\n owned by group: ";
  if (myGroup) myGroup->WriteName(ts);
  return ts << endl;
}

TraceStream& SDaemonMessage::WriteDataLevel(TraceStream& ts, const TraceLevel& level) {
  return WriteAtLevel(ts, level, [&] { WriteData(ts); });
}

TraceStream& operator<<(TraceStream& ts, SDaemonMessage& m) { return m.WriteData(ts); }

// The text goes to the trace stream at its current level, and os is handed back with nothing
// written to it.
std::ostream& operator<<(std::ostream& os, SDaemonMessage& m) {
  GS_TRACE(_traceStream.GetCurrentTraceLevel().level);
  m.WriteData(_traceStream);
  return os;
}
