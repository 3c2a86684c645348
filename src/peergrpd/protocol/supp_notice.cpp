/*
 * Builds the notices the group layer sends to local clients, through a shared table of maker
 * functions. Each Make function looks in that table at call time. Protocol and delayed-error
 * requests fall back to a recorded notice when their maker is absent, whereas subscription and
 * announcement requests then give null, which callers must expect. A recorded notice copies token,
 * phase data and value bytes out of the protocol, so it stays readable after the protocol replaces
 * or deletes them.
 */
#include "peergrpd/protocol/supp_notice.h"

#include <cstdio>

#include "peergrpd/group/s_group.h"
#include "peergrpd/protocol/sv_protocol.h"
#include "peergrpd/runtime/trace_stream.h"
#include "peergrpd/values/provider_message.h"
#include "peergrpd/values/state_value.h"

namespace {

// Every pointer starts null, so a request that arrives before registration takes the path without
// a maker.
SuppNoticeMakers gMakers;

// Copies by length, so zero bytes inside a value survive. A null value and an empty one both give
// an empty string and cannot be told apart afterwards.
std::string BytesOf(const STSuppNames* v) {
  if (v == nullptr || v->GetSize() == 0) return std::string();
  return std::string(v->Bytes(), v->GetSize());
}

SSuppNotice* RecordProtocolNotice(SVProtocol* p, SSuppNotice::ESSuppNoticeTypes type,
                                  SSuppNotice::ESSuppRequestTypes requestType,
                                  const ProtocolNoticeLayout& layout) {
  auto* n = new SRecordedNotice(type, requestType);
  n->layout = layout;
  n->protocolType = p->GetType();
  n->token = p->GetProtocolToken();
  n->thisPhase = p->GetThisPhase();
  n->numPhases = p->GetNumPhases();
  n->summaryCode = p->GetSummaryCode();
  n->timeLimit = p->GetTimeLimit();
  // The field bits decide which values are copied. A requested value that the protocol does not
  // hold comes back null from its getter and leaves the string empty.
  if (layout.fieldsPresent & SSuppNotice::kSuppNoticeProposedGroupStateField)
    n->proposedState = BytesOf(p->GetStateValue());
  if (layout.fieldsPresent & SSuppNotice::kSuppNoticeProviderMessageField)
    n->providerMessage = BytesOf(p->GetPBM());
  if (layout.fieldsPresent & SSuppNotice::kSuppNoticeSourceGroupStateField)
    n->sourceState = BytesOf(p->GetSourceStateValue());
  // A protocol without a group has no current state to read, hence the extra test before the
  // dereference.
  if ((layout.fieldsPresent & SSuppNotice::kSuppNoticeCurrentGroupStateField) && p->GetGroup())
    n->currentState = BytesOf(p->GetGroup()->stateValue);
  // The length follows the sizes and counts in the layout, not the strings copied above. With a
  // proposed state of 10 bytes, two changing providers and all else zero it is 64 + 10 + 8 * 2 =
  // 90.
  n->length = 64 + layout.currStateSize + layout.propStateSize + layout.pbmSize +
              layout.sourceStateSize + 8 * (layout.currProvsCount + layout.changingProvsCount);
  return n;
}

}  // namespace

TraceStream& SSuppNotice::WriteData(TraceStream& ts) const {
  return ts << "SSuppNotice type[" << static_cast<int>(noticeType) << "] request["
            << static_cast<int>(requestType) << "]";
}

// Replaces the whole table: an entry left null in makers drops one registered earlier.
void SetSuppNoticeMakers(const SuppNoticeMakers& makers) { gMakers = makers; }

SSuppNotice* MakeProtocolNotification(SVProtocol* protocol, SSuppNotice::ESSuppNoticeTypes type,
                                      SSuppNotice::ESSuppRequestTypes requestType,
                                      const ProtocolNoticeLayout& layout) {
  if (gMakers.protocolNotification)
    return gMakers.protocolNotification(protocol, type, requestType, layout);
  return RecordProtocolNotice(protocol, type, requestType, layout);
}

SSuppNotice* MakeDelayedErrorNotification(SVProtocol* protocol,
                                          SSuppNotice::ESSuppRequestTypes requestType,
                                          int memberToken, int delayedError,
                                          SSuppContainer* request) {
  if (gMakers.delayedErrorNotification)
    return gMakers.delayedErrorNotification(protocol, requestType, memberToken, delayedError, request);
  // The recorded form does not keep the request, which still belongs to the caller. Phase, summary
  // and layout stay at their defaults.
  auto* n = new SRecordedNotice(SSuppNotice::kSNoTypeDelayedError, requestType);
  n->protocolType = protocol->GetType();
  n->token = protocol->GetProtocolToken();
  n->memberToken = memberToken;
  n->delayedError = delayedError;
  n->length = 32;
  return n;
}

SSuppNotice* MakeSubscriptionNotification(unsigned subscriptions, int subscriberToken, int whichNotice,
                                          SSuppNotice* protocolNotice, SGroup* group, Boolean dissolve,
                                          Boolean ackRequired, Boolean* dissolved) {
  // Cleared before the maker test, so a caller that passes the flag reads a definite false even
  // when null is returned.
  if (dissolved) *dissolved = gkFALSE;
  if (!gMakers.subscriptionNotification) return nullptr;
  return gMakers.subscriptionNotification(subscriptions, subscriberToken, whichNotice, protocolNotice, group,
                                          dissolve, ackRequired, dissolved);
}

SSuppNotice* MakeAnnouncementNotification(SVProtocol* protocol, int count) {
  return gMakers.announcementNotification ? gMakers.announcementNotification(protocol, count) : nullptr;
}

void SRecordedNotice::StoreMemberToken(int token, const SProviderId* id) {
  memberToken = token;
  // A null id leaves the earlier recipient in place although the token has already changed.
  if (id) recipient = *id;
}

std::string SRecordedNotice::Describe() const {
  char line[512];
  // The state level prints as a signed number, so the wild-card token appears as 65000/-17973521.
  std::snprintf(line, sizeof line,
                "type=%d req=%d ptype=%d fields=0x%x changed=0x%x token=%u/%d phase=%d/%d "
                "summary=0x%x limit=%d err=%d",
                static_cast<int>(NoticeType()), static_cast<int>(RequestType()), protocolType,
                layout.fieldsPresent, layout.whatsChanged, token.sequence.GetValue(),
                static_cast<int>(token.stateLevel), thisPhase, numPhases, summaryCode, timeLimit,
                delayedError);
  // The values are appended to a string, not formatted into the fixed buffer, so their length is
  // not limited by it.
  std::string s = line;
  if (!proposedState.empty()) s += " proposed=" + proposedState;
  if (!currentState.empty()) s += " current=" + currentState;
  if (!sourceState.empty()) s += " source=" + sourceState;
  if (!providerMessage.empty()) s += " pbm=" + providerMessage;
  return s;
}

TraceStream& SRecordedNotice::WriteData(TraceStream& ts) const { return ts << Describe(); }
