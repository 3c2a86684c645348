// The builders of the notices the group layer asks for: the protocol notice
// of each protocol step, the delayed error of a refused request, the
// subscription notice of one subscriber and the announcement. Each reads the
// protocol or group through their fillers and getters and answers a new
// SClientNotice (the caller owns it). RegisterNoticeMakers() hands them to
// the group layer. Dispatch thread only.
#pragma once

#include "peergrpd/client/client_notice.h"
#include "peergrpd/values/boolean.h"

class SGroup;

SSuppNotice* CreateProtocolNotification(SVProtocol* protocol, SSuppNotice::ESSuppNoticeTypes type,
                                        SSuppNotice::ESSuppRequestTypes requestType, const ProtocolNoticeLayout& layout);
SSuppNotice* CreateProtocolDelayedError(SVProtocol* protocol, SSuppNotice::ESSuppRequestTypes requestType,
                                        int memberToken, int delayedError, SSuppContainer* request);
// Null when nothing of the notice concerns the subscription and it does not
// dissolve; *dissolved tells whether the built notice ends the subscription.
SSuppNotice* CreateSubscriptionNotification(unsigned subscriptions, int subscriberToken, int whichNotice,
                                            SSuppNotice* protocolNotice, SGroup* group, Boolean dissolve,
                                            Boolean ackRequired, Boolean* dissolved);
SSuppNotice* CreateAnnouncementNotification(SVProtocol* protocol, int count);

void RegisterNoticeMakers();
