// The builders of every notification the client layer sends that is not a
// protocol or subscription notice: each answers a new notice with its
// content set (the caller owns it). Dispatch thread only.
#pragma once

#include <cstdint>

#include "peergrpd/client/client_notice.h"
#include "peergrpd/runtime/node_id.h"

class FFDCID;
class SSuppContainer;

SClientNotice* CreateResponsivenessNotification(const peer_grp_responsiveness_transfer_t& settings);
SClientNotice* CreateFFDCNotification(const FFDCID& id);
// The init reply for a client with these socket control bits.
SClientNotice* CreateInitialSetupNotification(std::uint32_t sockCtrl);
// One adapter package (1-based); package 1 names the networks.
SClientNotice* CreateAdapterInfoNotification(int numberOfPackages, int packageNumber, int startIndex,
                                             int numberOfEntries);
SClientNotice* CreateDomainDiscoverNotification(std::uint32_t addr, std::uint32_t inst);
SClientNotice* CreateDomainMergeNotification(const NodeId& myDomId, int myDomSize, const NodeId& otherDomId,
                                             int otherDomSize);
SClientNotice* CreateDomainNodeConfigNotification();
SClientNotice* CreateNORQVersionNotification(std::uint32_t packedVersion);
// A refused request back to the client: its token, the request kind
// (peer_grp_request_t), the return code and the request's body.
SClientNotice* CreateDelayedErrorNotification(SVProtocol* protocol, SSuppNotice::ESSuppRequestTypes requestType,
                                              int requestToken, int delayedError, const SSuppContainer* request,
                                              const cohort_gattr* currentAttributes = nullptr);

// The client limits every init reply and version event carries.
peer_grp_limits ClientLimits();
peer_grp_norq_version_t UnpackNorqVersion(std::uint32_t packed);
