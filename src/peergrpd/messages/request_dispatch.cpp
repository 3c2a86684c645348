// Reading a group's queued messages: the dispatch of the 23 types by
// direction (requests only at the group leader, responses and broadcasts only
// elsewhere, callbacks anywhere) and the group leader's handling of requests.
// Every received message is checked against its length and its sender first;
// one that does not fit, comes the wrong way, or names what this daemon does
// not know is traced and dropped.
#include <cstring>
#include <memory>

#include "peergrpd/broadcast/wire/pb_container.h"
#include "peergrpd/group/group_attributes.h"
#include "peergrpd/group/group_attributes_format.h"
#include "peergrpd/group/s_group.h"
#include "peergrpd/group/s_provider.h"
#include "peergrpd/messages/id_record_codec.h"
#include "peergrpd/messages/msg_format.h"
#include "peergrpd/messages/s_daemon_message.h"
#include "peergrpd/protocol/protocol_kinds.h"
#include "peergrpd/protocol/s_protocol_mgr.h"
#include "peergrpd/protocol/sv_protocol.h"
#include "peergrpd/runtime/trace_stream.h"
#include "peergrpd/values/provider_message.h"
#include "peergrpd/values/state_value.h"

namespace {
// The change-attributes type needs its own test because its number lies past the callbacks,
// outside the run of request types. A new request type numbered outside that run has to be added
// here too, or the leader drops it as a non-request and its node is not compared with the sender.
bool IsRequest(int t) {
  return (t >= SDaemonMessage::kFirstRequestMsg && t <= SDaemonMessage::kLastRequestMsg) ||
         t == SDaemonMessage::kChangeAttrRequestMsg;
}
// One range covers the refusal, the group information and the broadcasts, so these types must stay
// numbered side by side.
bool IsResponseOrBroadcast(int t) {
  return t >= SDaemonMessage::kFirstResponseMsg && t <= SDaemonMessage::kLastProtocolBcastMsg;
}
}  // namespace

// Once this has passed, hdr and the payload both hold a full request header for the message's
// layout, which is why the handlers read token, proposer and node without testing again. Bytes
// after the header are not vouched for, and each handler checks its own body. A message without a
// container fails without a trace.
Boolean SDaemonMessage::ValidateReceived() {
  if (container == nullptr) return gkFALSE;
  std::uint32_t len = container->payloadLength;
  int layout = Layout();
  if (len < msgwire::RequestHeaderSize(layout)) {
    Drop("shorter than its header");
    return gkFALSE;
  }
  // Layout 3 carries a 32-bit length at its own offset, the other layouts a 16-bit one, so the
  // layout must be settled before the length is read.
  std::uint32_t stated = layout == 3 ? hf::rd32(Payload() + msgwire::kLength3)
                                     : hf::rd16(Payload() + msgwire::kLength12);
  // Only a header that claims too much is refused. A stated 120 with 100 bytes arrived is dropped,
  // while a stated 100 with 120 arrived passes, and the cursors are then bounded by the 120 that
  // arrived.
  if (stated > len) {
    Drop("its header names more bytes than arrived");
    return gkFALSE;
  }
  // A daemon speaks only for itself: the node a request names must be the
  // node the broadcast layer received it from.
  if (IsRequest(type) && sourceNode != 0xFFFF && HeaderNode() != sourceNode) {
    // A sourceNode of 0xFFFF skips this comparison. The drop is counted by hand below because this
    // path writes its own trace in place of calling Drop.
    GS_TRACE(TRACE_WEIRD) << TraceLabel(TraceLabel::kNoLabel) << "Ignoring request naming node ["
                          << HeaderNode() << "] sent by node [" << sourceNode << "]." << endl;
    if (myGroup) ++myGroup->numberSDaemonMsgDropped;
    return gkFALSE;
  }
  return gkTRUE;
}

// Handles one queued message and returns what the removal gave back, on every path, so the caller
// can go on whether this message was handled, requeued or dropped. The checks run in a fixed
// order: known type, local callback, header and sender, then direction.
SDaemonMessage* SDaemonMessage::ReadMessage(Boolean meGL, Boolean future) {
  // The message leaves its queue before it is handled, since handling may put a copy of it on the
  // future queue.
  SDaemonMessage* next = future ? RemoveIncomingFutureMessage() : RemoveIncomingMessage();
  int t = type;
  // The incoming constructor leaves the type at -1 when the payload is too short to hold one, and
  // such a message ends here.
  if (t < 0 || t > kVeryLastDaemonMessage) {
    GS_TRACE(TRACE_WEIRD) << TraceLabel(TraceLabel::kNoLabel) << "Ignoring: Got unknown message type [" << t << ":"
                          << GetMessageTypeStr(t) << "]." << endl;
    if (myGroup) ++myGroup->numberSDaemonMsgDropped;
    return next;
  }
  // Callbacks must be taken out before ValidateReceived, which turns away any message without a
  // container, and a callback never has one.
  if (t >= kWeAreGroupLeaderMsg && t <= kMetaGroupDeleteMsg) {
    if (container != nullptr) {
      // Callbacks are made here, never sent.
      Drop("a local callback type arrived from another daemon");
      return next;
    }
    if (t == kWeAreGroupLeaderMsg)
      myGroup->HandleGroupLeadership();
    else if (t == kMetaGroupInsertMsg)
      myGroup->HandleMetaGroupInsert(affectedNode);
    else
      myGroup->HandleMetaGroupDelete(affectedNode);
    return next;
  }
  if (!ValidateReceived()) return next;
  if (meGL) {
    // The leader's switch below can then assume a request. Responses and broadcasts are dropped
    // here even when they are well formed.
    if (!IsRequest(t)) {
      Drop("I am GL, but received non-request directed message!");
      return next;
    }
    switch (t) {
      case kJoinRequestMsg: HandleJoinRequest(); break;
      case kLeaveRequestMsg: HandleLeaveRequest(); break;
      case kExpelRequestMsg: HandleExpelRequest(); break;
      // Provider and node failures share one handler because both carry a list of failure records.
      case kFailingProviderMsg:
      case kFailingNodeMsg: HandleFailureRequest(); break;
      case kStateRequestMsg: HandleChangeStateRequest(); break;
      case kPBMRequestMsg: HandlePBMRequest(); break;
      case kSourceReflectionMsg: HandleSourceReflRequest(); break;
      case kMergeRequestMsg: HandleMergeRequest(); break;
      case kPrimeRequestMsg: HandlePrimeGroupRequest(); break;
      case kVoteSubmissionMsg: HandleVoteSubmission(); break;
      case kAnnouncementRequestMsg: HandleAnnouncementRequest(); break;
      case kChangeAttrRequestMsg: HandleChangeAttrRequest(); break;
      default: break;
    }
    return next;
  }
  if (!IsResponseOrBroadcast(t)) {
    // A request reaching a daemon that is no longer the leader.
    Drop("Not GL, but received a directed request message!");
    return next;
  }
  // Everything in the response range other than these two types is treated as a protocol
  // broadcast.
  if (t == kJoinRefusalMsg)
    HandleOurJoinWasRefusedHowRude();
  else if (t == kPrimeGroupInfoMsg)
    HandlePrimeTheGroup(gkFALSE);
  else
    HandleProtocolBroadcasts();
  return next;
}

// Decides what becomes of a request by its token. A token for the current protocol fills in the
// outputs and answers true, if the proposer is still known and the control fields are present. One
// that may come later is requeued, and any other is dropped and counted. The caller owns *provId
// and *protTok and must delete them whatever the answer; *provider belongs to the group and may be
// null after a false.
Boolean SDaemonMessage::HandleTransientData(SProviderId** provId, SProvider** provider, SProtocolToken** protTok,
                                            unsigned short* phases, unsigned short* timeLimit) {
  int layout = Layout();
  MsgCursor c(Payload(), PayloadLength(), static_cast<std::uint32_t>(msgwire::TokenAt(layout)));
  *protTok = new SProtocolToken(c.Token());
  // The proposer is looked up only for a matching token, so a request that arrives early is queued
  // even if this daemon does not know its provider yet.
  if (myGroup->CompareProtocolTokens(**protTok)) {
    c.SeekTo(static_cast<std::uint32_t>(msgwire::ProposerAt(layout)));
    *provId = new SProviderId(c.Id(layout));
    *provider = myGroup->FindProvider(*provId);
    if (*provider == nullptr) {
      GS_TRACE(TRACE_FYI) << "Received a transient proposal from " << **provId << " who is failed." << endl;
      return gkFALSE;
    }
    // The control fields start right after the request header, beyond what ValidateReceived has
    // checked, so the answer below depends on the cursor still being good after both reads.
    std::uint32_t b = static_cast<std::uint32_t>(msgwire::RequestHeaderSize(layout));
    c.SeekTo(b + msgwire::kCtlPhases);
    *phases = c.U16();
    c.SeekTo(b + msgwire::kCtlTimeLimit);
    *timeLimit = c.U16();
    return c.ok() ? gkTRUE : gkFALSE;
  }
  if (myGroup->AcceptFutureRequests(*protTok)) {
    // One line per request that arrives ahead of its protocol, which under
    // load is most of them: at the information level any client's stream of
    // provider messages would wrap the log within seconds.
    if (TRACEABLE(TRACE_TRAFFIC))
      GS_TRACE(TRACE_TRAFFIC) << "Queueing future request with protocol token " << **protTok << endl;
    // The pointer is not kept because the copying constructor puts the new message on the future
    // queue itself.
    new SDaemonMessage(this);
    // The copy took over the container pointer without adding a reference. Clearing this flag
    // keeps this message's destructor from releasing the reference the copy now relies on.
    deleteContents = gkFALSE;
    return gkFALSE;
  }
  // A token that is neither current nor acceptable for later is counted twice, as a dropped
  // message and as a dropped protocol.
  GS_TRACE(TRACE_DEBUG) << "Dropping transient protocol request, backlevel protocol token." << endl;
  GS_TRACE(TRACE_DEBUG3) << "Current " << myGroup->protocolToken << " given " << **protTok << endl;
  ++myGroup->numberSDaemonMsgDropped;
  ++myGroup->numberDroppedProtocols;
  return gkFALSE;
}

namespace {
// Runs a gated request: the protocol `make` builds is handed to the proposer.
// The token decides first: a request for another protocol is queued or
// dropped as such whatever its body holds; only a request for the current
// one has its body checked (check answers false when it dropped it).
template <typename Check, typename Make>
void Gated(SDaemonMessage* m, Check check, Make make) {
  // These start as null because the gate can close before it sets them, and the deletes at the end
  // run on every path; deleting a null pointer does nothing.
  SProviderId* provId = nullptr;
  SProvider* provider = nullptr;
  SProtocolToken* protTok = nullptr;
  unsigned short phases = 0, timeLimit = 0;
  // The && fixes the order: gate, then check, then make. Handlers rely on it, since check stores
  // the values it reads in locals that make captures by reference.
  if (m->HandleTransientData(&provId, &provider, &protTok, &phases, &timeLimit) && check()) {
    SVProtocol* p = make(*protTok, phases, timeLimit);
    // make answers null when no maker is registered for the kind, and the request is then only
    // traced.
    if (p)
      provider->HandleProtocolProposalMessage(provId, p);
    else
      GS_TRACE(TRACE_WEIRD) << TraceLabel(TraceLabel::kNoLabel)
                            << "Ignoring a request of a protocol kind this daemon does not build." << endl;
  }
  delete provId;
  delete protTok;
}

// For requests whose body the handler has already read before it comes to the gate.
template <typename Make>
void Gated(SDaemonMessage* m, Make make) {
  Gated(m, [] { return true; }, make);
}
}  // namespace

// A join does not pass through Gated, so its token is not compared. The joiner's attributes
// decide: if they match the group's, a provider is made, otherwise this same message is rewritten
// as the refusal and sent back.
void SDaemonMessage::HandleJoinRequest() {
  int layout = Layout();
  std::uint32_t b = static_cast<std::uint32_t>(msgwire::RequestHeaderSize(layout));
  // The size of the attributes depends on the level the sender stamped, not on this daemon's own
  // level.
  std::uint32_t attrSize = static_cast<std::uint32_t>(attrwire::InternalSize(msgLevel));
  MsgCursor c(Payload(), PayloadLength(), b);
  const std::uint8_t* attrs = c.Bytes(attrSize);
  c.SeekTo(static_cast<std::uint32_t>(msgwire::ProposerAt(layout)));
  SProviderId proposer = c.Id(layout);
  if (!c.ok() || attrs == nullptr) {
    Drop("join request shorter than its attributes");
    return;
  }
  // The node comes from the header, which ValidateReceived compared with the sending node. The
  // instance, serial and levels come from the proposer id.
  NodeNum nn = HeaderNode();
  String reason;
  if (myGroup->CompareAttributes(attrs, attrSize, reason, static_cast<unsigned short>(msgLevel))) {
    new SProvider(nn, proposer.GetInst(), proposer.GetSerial(), myGroup, gkTRUE, gkTRUE, proposer.GetClientLevel(),
                  proposer.GetSuppLevel());
    return;
  }
  GS_TRACE(TRACE_FYI) << " GroupAttributes is not same [reason=" << reason << "]" << endl;
  // A result of zero or less means there is nothing to send. The refusal goes to the one node that
  // asked.
  if (RefuseJoinRequest() > 0) myGroup->SendMessage(this, nn);
}

int SDaemonMessage::RefuseJoinRequest() {
  // The refusal names the request's token and proposer, in this daemon's layout.
  int reqLayout = Layout();
  // Token and proposer are copied into locals first because the cursor reads from the container
  // released below. They must also be read with the request's layout, before the other overload
  // changes msgLevel.
  MsgCursor c(Payload(), PayloadLength());
  c.SeekTo(static_cast<std::uint32_t>(msgwire::TokenAt(reqLayout)));
  SProtocolToken token = c.Token();
  c.SeekTo(static_cast<std::uint32_t>(msgwire::ProposerAt(reqLayout)));
  SProviderId proposer = c.Id(reqLayout);
  if (container) {
    container->DecrementReferenceCount();
    container = nullptr;
  }
  return RefuseJoinRequest(&proposer, &token, SVProtocol::kProtErrBadAttributes);
}

int SDaemonMessage::RefuseJoinRequest(SProviderId* pId, SProtocolToken* pTok, int error) {
  // The refusal is written in this daemon's layout, whatever the request's was.
  msgLevel = OutgoingLevel();
  int layout = Layout();
  // The info field is saved across the clearing of the header. All other fields of the request are
  // wiped, so that none is left at an offset where the new layout expects something else.
  std::uint8_t keepInfo[2];
  std::memcpy(keepInfo, hdr + msgwire::kMGInfo, 2);
  std::memset(hdr, 0, sizeof hdr);
  std::memcpy(hdr + msgwire::kMGInfo, keepInfo, 2);
  hf::wr16(hdr + msgwire::kVersion, static_cast<std::uint16_t>(msgLevel));
  idwire::WriteProtocolToken(*pTok, hdr + msgwire::TokenAt(layout));
  idwire::WriteProviderId2(*pId, hdr + msgwire::ProposerAt(layout));
  NodeNum none = 0;
  return PrimeGroupInfo(&none, 1, gkTRUE, error);
}

// A provider can take only itself out this way: the body must list exactly one id, equal to the
// proposer, with the voluntary reason.
void SDaemonMessage::HandleLeaveRequest() {
  int layout = Layout();
  std::uint32_t b = static_cast<std::uint32_t>(msgwire::RequestHeaderSize(layout));
  std::uint32_t code = 0;
  auto check = [&] {
    // Count, reason, code and id are read in the order they lie in the body. The cursor's state is
    // tested once after the last read, so a body that ends early fails the same test as wrong
    // values.
    MsgCursor c(Payload(), PayloadLength(), b + msgwire::kLeaveCount);
    std::uint32_t count = c.U32();
    std::uint32_t reason = c.U32();
    code = c.U32();
    SProviderId listed = c.Id(layout);
    c.SeekTo(static_cast<std::uint32_t>(msgwire::ProposerAt(layout)));
    SProviderId proposer = c.Id(layout);
    if (!c.ok() || count != 1 || reason != SVProtocol::kSuppFailureVoluntary || listed != proposer) {
      Drop("Bad leave info in leave request.");
      return false;
    }
    return true;
  };
  Gated(this, check, [&](const SProtocolToken& t, unsigned short phases, unsigned short limit) -> SVProtocol* {
    auto make = GetGroupProtocolMakers().leaveRequest;
    return make ? make(t, phases, limit, code) : nullptr;
  });
}

// The check gathers the expellees and the optional flag into locals, and make passes them on.
// flagBytes points into the payload, so it is good only while this message keeps its container.
void SDaemonMessage::HandleExpelRequest() {
  int layout = Layout();
  std::uint32_t b = static_cast<std::uint32_t>(msgwire::RequestHeaderSize(layout));
  std::uint32_t deactPhase = 0;
  std::int32_t flagLength = 0;
  std::int32_t count = 0;
  std::unique_ptr<SProviderId[]> ids;
  const std::uint8_t* flagBytes = nullptr;
  auto check = [&] {
    MsgCursor c(Payload(), PayloadLength(), b + msgwire::kExpelDeactPhase);
    deactPhase = c.U32();
    flagLength = c.I32();
    count = c.I32();
    // The product is taken in 64 bits so that a huge count cannot wrap. With 16-byte ids, a count
    // of 0x10000000 would come to 0 in 32 bits and pass. Testing it here also bounds the
    // allocation below by what really arrived.
    if (!c.ok() || count < 1 ||
        static_cast<std::uint64_t>(count) * msgwire::IdSize(layout) > c.remaining()) {
      Drop("Bad expel information (count is zero) in expel request!");
      return false;
    }
    // A second cursor reads the phase count, so that the first one stays at the first expellee id.
    // The deactivate phase is tested at its full 32 bits, before make narrows it to a short.
    MsgCursor control(Payload(), PayloadLength(), b + msgwire::kCtlPhases);
    if (!ExpelPhaseFits(control.U16(), deactPhase)) {
      Drop("expel request whose deactivate phase does not fit its phases");
      return false;
    }
    ids.reset(new SProviderId[static_cast<std::size_t>(count)]);
    for (std::int32_t i = 0; i < count; ++i) ids[i] = c.Id(layout);
    // The flag begins on a 4-byte boundary, which the ids before it need not end on.
    c.Align4();
    // A length of zero or less means there is no flag, and the maker then gets a null one. A
    // length beyond the payload is caught by the cursor test that follows.
    flagBytes = flagLength > 0 ? c.Bytes(static_cast<std::uint32_t>(flagLength)) : nullptr;
    if (!c.ok()) {
      Drop("expel request shorter than its expellees and flag");
      return false;
    }
    return true;
  };
  Gated(this, check, [&](const SProtocolToken& t, unsigned short phases, unsigned short limit) -> SVProtocol* {
    auto make = GetGroupProtocolMakers().expelRequest;
    // Tested before the flag is built and ids is released, so that with no maker nothing is left
    // without an owner.
    if (!make) return nullptr;
    STSuppNames* flag = flagBytes ? new STSuppNames(reinterpret_cast<const char*>(flagBytes),
                                                    static_cast<unsigned>(flagLength))
                                  : nullptr;
    // release() hands the id array over to the maker; until then the unique_ptr frees it on every
    // other path.
    return make(t, phases, limit, static_cast<unsigned short>(deactPhase), count, ids.release(), flag);
  });
}

// Failures bypass Gated: no token is compared and no protocol is built here, and the list goes
// straight to the group. A count of zero is accepted and passed on as an empty list.
void SDaemonMessage::HandleFailureRequest() {
  int layout = Layout();
  std::uint32_t b = static_cast<std::uint32_t>(msgwire::RequestHeaderSize(layout));
  MsgCursor c(Payload(), PayloadLength(), b + msgwire::kFailCount);
  std::int32_t count = c.I32();
  if (!c.ok() || count < 0 ||
      static_cast<std::uint64_t>(count) * msgwire::kFailRecordSize > c.remaining()) {
    Drop("failure request shorter than its failure records");
    return;
  }
  // The extra element keeps both arrays from having zero length when the count is 0.
  std::unique_ptr<int[]> reasons(new int[static_cast<std::size_t>(count) + 1]);
  std::unique_ptr<SProviderId[]> ids(new SProviderId[static_cast<std::size_t>(count) + 1]);
  for (std::int32_t i = 0; i < count; ++i) {
    // Records have a fixed size while an id's size depends on the layout, so each step jumps from
    // the record's start to the next one and does not trust where the id ended.
    std::uint32_t rec = c.pos();
    reasons[i] = c.I32();
    ids[i] = c.Id(layout);
    c.SeekTo(rec + msgwire::kFailRecordSize);
  }
  if (!c.ok()) {
    Drop("failure request shorter than its failure records");
    return;
  }
  // The group gets bare pointers, and both arrays are freed when this function returns.
  myGroup->ProvidersFailed(count, reasons.get(), ids.get());
}

namespace {
// Returns a pointer into the payload, not a copy, so the message must keep its container while the
// value is in use. Null means a malformed body only: a zero-length value still gives a non-null
// pointer with a length of 0. The 0xFFFFFFFF limit adds no cap beyond the payload itself.
template <typename Value>
const std::uint8_t* ReadValue(SDaemonMessage* m, std::uint32_t* len) {
  std::uint32_t b = static_cast<std::uint32_t>(msgwire::RequestHeaderSize(m->Layout()));
  MsgCursor c(m->Payload(), m->PayloadLength(), b + msgwire::kValueLength);
  const std::uint8_t* bytes = c.Counted(len, 0xFFFFFFFFu);
  return c.ok() ? (bytes ? bytes : reinterpret_cast<const std::uint8_t*>("")) : nullptr;
}
}  // namespace

void SDaemonMessage::HandleChangeStateRequest() {
  std::uint32_t len = 0;
  const std::uint8_t* bytes = ReadValue<SStateValue>(this, &len);
  if (bytes == nullptr) {
    Drop("state request shorter than its value");
    return;
  }
  // The value object is created only after the gate has opened and a maker was found, so a queued
  // or dropped request allocates none.
  Gated(this, [&](const SProtocolToken& t, unsigned short phases, unsigned short limit) -> SVProtocol* {
    auto make = GetGroupProtocolMakers().stateRequest;
    return make ? make(t, phases, limit, new SStateValue(reinterpret_cast<const char*>(bytes), len)) : nullptr;
  });
}

void SDaemonMessage::HandlePBMRequest() {
  std::uint32_t len = 0;
  const std::uint8_t* bytes = ReadValue<SProviderMessage>(this, &len);
  if (bytes == nullptr) {
    Drop("provider message request shorter than its message");
    return;
  }
  // Follows the same path as a state change, with the bytes wrapped as a provider message.
  Gated(this, [&](const SProtocolToken& t, unsigned short phases, unsigned short limit) -> SVProtocol* {
    auto make = GetGroupProtocolMakers().pbmRequest;
    return make ? make(t, phases, limit, new SProviderMessage(bytes, len)) : nullptr;
  });
}

void SDaemonMessage::HandleChangeAttrRequest() {
  // This also covers a stamp of zero, which the incoming constructor reads as level 1.
  if (msgLevel == 1) {
    Drop("Cannot have a Change Attributes message with msgLevel==1!");
    return;
  }
  std::uint32_t b = static_cast<std::uint32_t>(msgwire::RequestHeaderSize(Layout()));
  MsgCursor c(Payload(), PayloadLength(), b + msgwire::kChangeAttr);
  const std::uint8_t* attrs = c.Bytes(attrwire::kInternal2Size);
  if (attrs == nullptr) {
    Drop("change attributes request shorter than its attributes");
    return;
  }
  Gated(this, [&](const SProtocolToken& t, unsigned short phases, unsigned short limit) -> SVProtocol* {
    auto make = GetGroupProtocolMakers().changeAttrRequest;
    return make ? make(t, phases, limit, gkTRUE, new SGroupAttributes(attrs, static_cast<std::uint16_t>(msgLevel)))
                : nullptr;
  });
}

// An announcement starts no protocol, so it skips the token gate and goes directly to the provider
// it names. A provider that is unknown here is only traced.
void SDaemonMessage::HandleAnnouncementRequest() {
  int layout = Layout();
  std::uint32_t b = static_cast<std::uint32_t>(msgwire::RequestHeaderSize(layout));
  MsgCursor c(Payload(), PayloadLength(), static_cast<std::uint32_t>(msgwire::ProposerAt(layout)));
  SProviderId id = c.Id(layout);
  c.SeekTo(b + msgwire::kAnnounceReason);
  std::int32_t reason = c.I32();
  if (!c.ok()) {
    Drop("announcement request shorter than its reason");
    return;
  }
  SProvider* provider = myGroup->FindProvider(&id);
  if (provider)
    myGroup->ChangedResponsivenessResult(provider, &id, reason);
  else
    GS_TRACE(TRACE_FYI) << "Received an announcement proposal, but no matching provider!Sending provider id " << id
                        << endl;
}

void SDaemonMessage::HandleSourceReflRequest() {
  // Only the target group's leader makes these; another daemon never sends one.
  Drop("We received a source reflection protocol request?  Bad news.");
}

void SDaemonMessage::HandleMergeRequest() { Drop("Not yet implemented - HandleMergeRequest"); }
