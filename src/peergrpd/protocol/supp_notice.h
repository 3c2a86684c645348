// A notification to local clients, as the group layer builds and hands it on.
//
// The client layer turns a notice into its wire form (field identifiers,
// counts, the member token of each recipient) and registers the makers below
// at start-up. Without a registered maker the group layer gets a recorded
// notice: the kind, the fields and counts asked for and a copy of the
// protocol data it names, taken when it is made. The group layer owns each
// notice it makes and deletes it through the virtual destructor; a recipient
// that keeps one makes its own copy. Dispatch thread only.
#pragma once

#include <cstdint>
#include <string>

#include "peergrpd/messages/protocol_token.h"
#include "peergrpd/messages/provider_id.h"
#include "peergrpd/values/boolean.h"

class SGroup;
class SGroupAttributes;
class SSuppContainer;
class SVProtocol;
class TraceStream;

class SSuppNotice {
 public:
  enum ESSuppNoticeTypes : int {
    kSNoTypeResponsiveness = 0,
    kSNoTypeQuery = 1,
    kSNoTypeDelayedError = 2,
    kSNoTypeNPhase = 3,
    kSNoTypeApproved = 4,
    kSNoTypeRejected = 5,
    kSNoTypeAnnouncement = 6,
    kSNoTypeSubscription = 7,
    kSNoTypeMerge = 8,
    kSNoTypeFFDC = 9,
    kSNoTypeInitialSetup = 10,
    kSNoTypeAdapterInfo = 11,
    kSNoTypeDeltaAdapterInfo = 12,
    kSNoTypeDomainControl = 13,
  };
  enum ESSuppRequestTypes : int {
    kSReqTypeResponsiveness = 0,
    kSReqTypeJoin = 1,
    kSReqTypeFailureLeave = 2,
    kSReqTypeLeave = 3,
    kSReqTypeExpel = 4,
    kSReqTypeStateChange = 5,
    kSReqTypePBM = 6,
    kSReqTypeCastOut = 7,
    kSReqTypeSourceReflection = 8,
    kSReqTypeMerge = 9,
    kSReqTypeSubscribe = 10,
    kSReqTypeAttrChange = 11,
    kSReqTypeInternalReq = 99,
  };
  // The daemon's own field bits of a protocol notice.
  enum ENotificationFields : int {
    kSuppNoticeProtocolTokenField = 0x1,
    kSuppNoticePhaseInfoField = 0x2,
    kSuppNoticeProposingProviderField = 0x4,
    kSuppNoticeWhatsChangedField = 0x8,
    kSuppNoticeCurrentProvidersField = 0x10,
    kSuppNoticeChangingProvidersField = 0x20,
    kSuppNoticeLeaveInfoField = 0x40,
    kSuppNoticeExpelInfoField = 0x80,
    kSuppNoticeCurrentGroupStateField = 0x100,
    kSuppNoticeProposedGroupStateField = 0x200,
    kSuppNoticeSourceGroupStateField = 0x400,
    kSuppNoticeProviderMessageField = 0x800,
    kSuppNoticeGroupAttributesField = 0x1000,
    kSuppNoticeLowestGroupField = 0x2000,
    kSuppNoticeVoterListField = 0x4000,
    kSuppNoticeStateValueListField = 0x8000,
    kSuppNoticePBMListField = 0x10000,
    kSuppNoticeAllListField = 0x20000,
  };

  SSuppNotice(ESSuppNoticeTypes type, ESSuppRequestTypes requestType)
      : noticeType(type), requestType(requestType) {}
  virtual ~SSuppNotice() = default;
  SSuppNotice(const SSuppNotice&) = default;
  SSuppNotice& operator=(const SSuppNotice&) = default;

  // The notice's length in bytes.
  virtual int GetMessageLength() const = 0;
  // Puts the recipient's member token and id into the notice.
  virtual void StoreMemberToken(int token, const SProviderId* id) = 0;
  virtual TraceStream& WriteData(TraceStream& ts) const;

  ESSuppNoticeTypes NoticeType() const { return noticeType; }
  ESSuppRequestTypes RequestType() const { return requestType; }
  // n-phase, approved or rejected.
  bool IsProtocolNotice() const {
    return noticeType == kSNoTypeNPhase || noticeType == kSNoTypeApproved ||
           noticeType == kSNoTypeRejected;
  }
  bool IsFinalProtocolNotice() const {
    return noticeType == kSNoTypeApproved || noticeType == kSNoTypeRejected;
  }
  bool IsResponseWanted() const { return noticeType == kSNoTypeNPhase; }
  // A subscription notice that ends the subscription it is sent for.
  virtual bool IsDissolving() const { return false; }

 private:
  ESSuppNoticeTypes noticeType;
  ESSuppRequestTypes requestType;
};

// What a protocol notice is to carry (CreateProtocolNotification).
struct ProtocolNoticeLayout {
  int fieldsPresent = 0;
  int whatsChanged = 0;
  int currProvsCount = 0;
  int changingProvsCount = 0;
  int leaveInfoCount = 0;
  int expelInfoCount = 0;
  int currStateSize = 0;
  int propStateSize = 0;
  int pbmSize = 0;
  int sourceStateSize = 0;
  SGroupAttributes* attributes = nullptr;
};

struct SuppNoticeMakers {
  // A protocol notice filled from the protocol's getters and fillers.
  SSuppNotice* (*protocolNotification)(SVProtocol* protocol, SSuppNotice::ESSuppNoticeTypes type,
                                       SSuppNotice::ESSuppRequestTypes requestType,
                                       const ProtocolNoticeLayout& layout) = nullptr;
  // A delayed-error notice for the member token with the return code and a
  // copy of the client's request (null when none).
  SSuppNotice* (*delayedErrorNotification)(SVProtocol* protocol,
                                           SSuppNotice::ESSuppRequestTypes requestType,
                                           int memberToken, int delayedError,
                                           SSuppContainer* request) = nullptr;
  // A subscription notice for one subscriber (null when nothing is to be
  // sent); the protocol notice, when given, is the one sent to providers.
  SSuppNotice* (*subscriptionNotification)(unsigned subscriptions, int subscriberToken, int whichNotice,
                                           SSuppNotice* protocolNotice, SGroup* group, Boolean dissolve,
                                           Boolean ackRequired, Boolean* dissolved) = nullptr;
  // An announcement notice of the protocol's changing providers.
  SSuppNotice* (*announcementNotification)(SVProtocol* protocol, int count) = nullptr;
};

void SetSuppNoticeMakers(const SuppNoticeMakers& makers);
SSuppNotice* MakeProtocolNotification(SVProtocol* protocol, SSuppNotice::ESSuppNoticeTypes type,
                                      SSuppNotice::ESSuppRequestTypes requestType,
                                      const ProtocolNoticeLayout& layout);
SSuppNotice* MakeDelayedErrorNotification(SVProtocol* protocol,
                                          SSuppNotice::ESSuppRequestTypes requestType,
                                          int memberToken, int delayedError, SSuppContainer* request);
// Null without a registered maker (nothing is sent to subscribers then).
SSuppNotice* MakeSubscriptionNotification(unsigned subscriptions, int subscriberToken, int whichNotice,
                                          SSuppNotice* protocolNotice, SGroup* group, Boolean dissolve,
                                          Boolean ackRequired, Boolean* dissolved);
SSuppNotice* MakeAnnouncementNotification(SVProtocol* protocol, int count);

// The notice made without a client layer: what was asked for and the
// protocol data at the time it was made.
class SRecordedNotice : public SSuppNotice {
 public:
  SRecordedNotice(SSuppNotice::ESSuppNoticeTypes type, SSuppNotice::ESSuppRequestTypes requestType)
      : SSuppNotice(type, requestType) {}
  int GetMessageLength() const override { return length; }
  void StoreMemberToken(int token, const SProviderId* id) override;
  TraceStream& WriteData(TraceStream& ts) const override;
  // One line: "type=N req=N fields=0x.. changed=0x.. token=seq/level phase=t/n
  // summary=0x.. ...", for test drivers and traces.
  std::string Describe() const;

  ProtocolNoticeLayout layout;
  int protocolType = -1;
  SProtocolToken token;
  int thisPhase = 0;
  int numPhases = 0;
  int summaryCode = 0;
  int timeLimit = 0;
  std::string proposedState;
  std::string currentState;
  std::string sourceState;
  std::string providerMessage;
  int delayedError = 0;
  int memberToken = -1;
  SProviderId recipient;
  int length = 0;
};
