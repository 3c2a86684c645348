// Group priming: a daemon newly in a group's metagroup asks the group leader
// (GL) for the group's state; the GL answers every outstanding request with
// one broadcast of its token, attributes, providers and state value. A join
// refusal carries the same body.
#include <cstring>

#include "peergrpd/broadcast/wire/pb_container.h"
#include "peergrpd/group/group_attributes.h"
#include "peergrpd/group/group_attributes_format.h"
#include "peergrpd/group/s_group.h"
#include "peergrpd/group/s_provider.h"
#include "peergrpd/messages/id_record_codec.h"
#include "peergrpd/messages/msg_format.h"
#include "peergrpd/messages/s_daemon_message.h"
#include "peergrpd/runtime/trace_stream.h"
#include "peergrpd/values/state_value.h"

// Only registers the asking node with the group and traces the count it gets back. No answer is
// built here; that is the work of PrimeGroupInfo.
void SDaemonMessage::HandlePrimeGroupRequest() {
  NodeNum node = HeaderNode();
  unsigned int count = myGroup->NodeWantsToBePrimed(node);
  GS_TRACE(TRACE_DEBUG) << "Node [" << node << "] wants priming, [" << count << "] priming requests outstanding."
                        << endl;
}

// Builds the body and returns its size in bytes, or 0 when it would not fit. A null nodes pointer
// means broadcast, otherwise the first numNodes entries each get the message.
int SDaemonMessage::PrimeGroupInfo(NodeNum* nodes, int numNodes, Boolean refusal, int error) {
  type = refusal ? kJoinRefusalMsg : kPrimeGroupInfoMsg;
  int layout = Layout();
  int count = myGroup->NumProviders();
  std::uint32_t stateLen = myGroup->stateValue ? myGroup->stateValue->GetSize() : 0;
  // The size has to match what is written below, because the payload is allocated once. P counts
  // only the providers after the first, and S is the length word plus the value, rounded up to 4.
  // With layout 3, three providers and a 5-byte state value, P is 16, S is align4(9) = 12 and n is
  // 208 + 16 + 12 = 236.
  std::uint32_t P = count > 0 ? 8u * static_cast<std::uint32_t>(count - 1) : 4u;
  std::uint32_t S = myGroup->stateValue ? hf::align4(stateLen + 4) : 4u;
  std::uint32_t n = (layout == 3 ? 208u : 204u) + P + S;
  // A longer body would stop the daemon at the container's length check;
  // the priming is refused and its requests stay counted for the next try.
  if (n > kPBPayloadLength) {
    GS_TRACE(TRACE_ERROR) << "Cannot build the group's priming information: " << n << " bytes." << endl;
    // Nothing has been written to the header or payload yet, but type has already been changed.
    return 0;
  }
  hf::wr16(hdr + msgwire::kType, static_cast<std::uint16_t>(type));
  hf::wr16(hdr + msgwire::NodeAt(layout), gMyNodeId.nodeNum);
  // The receiver takes the header's token as the group's: priming carries
  // the group's current one (a refusal carries the refused request's).
  if (!refusal) idwire::WriteProtocolToken(myGroup->protocolToken, hdr + msgwire::TokenAt(layout));
  std::uint8_t* p = NewPayload(n, 1, gkTRUE);
  std::uint8_t* b = p + msgwire::RequestHeaderSize(layout);
  if (myGroup->attributes) {
    hf::wri32(b + msgwire::kPrimeGoodAttributes, gkTRUE);
    myGroup->attributes->Flatten(b + msgwire::kPrimeAttributes);
  } else {
    // The attribute block keeps its full size even without attributes, so the provider count stays
    // at the same offset. The receiver goes by the flag.
    hf::wri32(b + msgwire::kPrimeGoodAttributes, gkFALSE);
    std::memset(b + msgwire::kPrimeAttributes, '0', attrwire::kInternal2Size);
  }
  hf::wri32(b + msgwire::kPrimeWhyRefused, error);
  std::uint8_t* at = b + msgwire::kPrimeAttributes + attrwire::kInternal2Size;
  if (count > 0) {
    at = static_cast<std::uint8_t*>(myGroup->FillCurrProviders(count, 4, at, gkFALSE));
    // Padding is measured from the payload's start and not from the memory address, so an end
    // offset of 214 moves to 216 wherever the buffer lies.
    at = p + hf::align4(static_cast<std::uint32_t>(at - p));
  } else {
    hf::wr32(at, 0);
    at += 4;
  }
  if (myGroup->stateValue)
    myGroup->stateValue->Flatten(4, at);
  else
    hf::wr32(at, 0);
  // A refusal is only built here, not sent.
  if (!refusal) {
    if (nodes == nullptr) {
      myGroup->SendBroadcast(this, gkFALSE);
    } else {
      for (int i = numNodes - 1; i >= 0; --i) myGroup->SendMessage(this, nodes[i]);
    }
  }
  return static_cast<int>(n);
}

// Checks the whole message first and changes the group afterwards, so a dropped message leaves no
// half-primed group behind. A refusal supplies only the token and the attributes.
void SDaemonMessage::HandlePrimeTheGroup(Boolean refusalMsg) {
  // One broadcast answers several requests, so a daemon that is already primed can receive it too.
  // Going on would create every provider a second time.
  if (!(myGroup->groupState & SGroup::kGroupNeedsPriming) && !refusalMsg) {
    GS_TRACE(TRACE_DEBUG) << "Group is already primed!" << endl;
    if (TRACEABLE(TRACE_DEBUG3)) WriteDataLevel(_traceStream, TraceLevel(TRACE_DEBUG3));
    return;
  }
  int layout = Layout();
  std::uint32_t b = static_cast<std::uint32_t>(msgwire::RequestHeaderSize(layout));
  std::uint32_t attrSize = static_cast<std::uint32_t>(attrwire::InternalSize(msgLevel));
  MsgCursor c(Payload(), PayloadLength(), static_cast<std::uint32_t>(msgwire::TokenAt(layout)));
  SProtocolToken token = c.Token();
  c.SeekTo(b + msgwire::kPrimeGoodAttributes);
  std::int32_t goodAttributes = c.I32();
  const std::uint8_t* attrs = c.Bytes(attrSize);
  std::int32_t count = c.I32();
  std::size_t idSize = msgwire::IdSize(layout);
  // The product is formed in 64 bits: 536870912 ids of 8 bytes would wrap to 0 in 32 bits and pass
  // the test. A negative count is ruled out before the cast would turn it into a huge one.
  if (!c.ok() || count < 0 || static_cast<std::uint64_t>(count) * idSize > c.remaining()) {
    Drop("priming information shorter than its providers");
    return;
  }
  // The list is skipped now and read again from here once the state value behind it has been
  // checked.
  std::uint32_t idsAt = c.pos();
  c.Skip(static_cast<std::uint64_t>(count) * idSize);
  c.Align4();
  std::uint32_t stateLen = 0;
  const std::uint8_t* state = c.Counted(&stateLen, 0xFFFFFFFFu);
  // A refusal never uses the state value, so a missing one does not matter there.
  if (!refusalMsg && !c.ok()) {
    Drop("priming information shorter than its state value");
    return;
  }
  myGroup->CommitProtocolToken(token);
  if (goodAttributes && attrs && myGroup->AssignAttributesIfNeeded(attrs, attrSize, static_cast<unsigned short>(msgLevel)))
    GS_TRACE(TRACE_FYI) << "Grabbed attributes from " << (refusalMsg ? "join refused" : "priming") << " message."
                        << endl;
  // After a refusal kGroupNeedsPriming stays as it was, and no providers are created.
  if (refusalMsg) return;
  MsgCursor ids(Payload(), PayloadLength(), idsAt);
  for (std::int32_t i = 0; i < count; ++i) {
    SProviderId id = ids.Id(layout);
    new SProvider(id.GetNode(), id.GetInst(), id.GetSerial(), myGroup, gkFALSE, gkFALSE, id.GetClientLevel(),
                  id.GetSuppLevel());
  }
  myGroup->StoreNewStateValue(new SStateValue(reinterpret_cast<const char*>(state), stateLen), gkFALSE);
  // Cleared only after providers and state value are in place, and before the waiting subscribers
  // are served, so that they meet a primed group.
  myGroup->groupState &= ~SGroup::kGroupNeedsPriming;
  GS_TRACE(TRACE_FYI) << "Grabbed group membership and state value from priming message." << endl;
  myGroup->FulfillWaitingSubscribers(gkTRUE);
}
