/*
 * Builds the notices that the daemon sends to clients: each builder fills one content struct from
 * its arguments or from the daemon's current state, puts it into a new SClientNotice and returns
 * that. Most go through internal(), which gives them the internal request type; responsiveness and
 * delayed-error notices set their own. The values are a snapshot taken at the call, so a later
 * change in the domain or configuration needs a new notice. The builders keep no pointer to what
 * they return, so the notice is the caller's to dispose of.
 */
#include "peergrpd/client/client_notice_builders.h"

#include <algorithm>
#include <cstring>

#include "peergrpd/client/client_topology.h"
#include "peergrpd/daemon/code_level.h"
#include "peergrpd/daemon/daemon_identity.h"
#include "peergrpd/daemon/domain_info.h"
#include "peergrpd/protocol/supp_container.h"
#include "proto/peer_grp/peer_grp_rc.h"
#include "peergrpd/runtime/ffdc_id.h"
#include "peergrpd/values/provider_message.h"
#include "peergrpd/values/state_value.h"
#include "proto/peer_grp/peer_grp_enums.h"

namespace {

// Identity and size come from separate calls, so they describe one state only while nothing
// changes the domain in between, as on a single dispatch thread.
peer_grp_domain_spec_t thisDomain() {
  peer_grp_domain_spec_t d;
  NodeId id = ThisDomainId();
  d.node_number = id.getNodeNum();
  d.instance_id = id.getIncarnation().GetValue();
  d.size = static_cast<std::uint32_t>(ThisDomainSize());
  return d;
}

// Sets no protocol, so Protocol() is null on these notices. Encoding is left until the bytes are
// first asked for.
SClientNotice* internal(SSuppNotice::ESSuppNoticeTypes type, PeerGrpNotification content) {
  auto* n = new SClientNotice(type, SSuppNotice::kSReqTypeInternalReq);
  n->SetContent(std::move(content));
  return n;
}

}  // namespace

peer_grp_limits ClientLimits() {
  peer_grp_limits l;
  l.max_provider_message_length = static_cast<std::int32_t>(SProviderMessage::fgMaxLength);
  l.max_state_value_length = static_cast<std::int32_t>(SStateValue::fgMaxLength);
  l.max_group_name_length = static_cast<std::int32_t>(kPeerGrpMaxGroupNameLength);
  return l;
}

// One byte per part, highest first: 0x03020104 gives version 3, release 2, modification 1 and fix
// 4. The packed value goes along in quick_version, and since the highest part is on top, comparing
// two of them as numbers orders the versions.
peer_grp_norq_version_t UnpackNorqVersion(std::uint32_t packed) {
  peer_grp_norq_version_t v;
  v.version = static_cast<std::uint16_t>((packed >> 24) & 0xFF);
  v.release = static_cast<std::uint16_t>((packed >> 16) & 0xFF);
  v.modification = static_cast<std::uint16_t>((packed >> 8) & 0xFF);
  v.fix = static_cast<std::uint16_t>(packed & 0xFF);
  v.quick_version = packed;
  return v;
}

SClientNotice* CreateResponsivenessNotification(const peer_grp_responsiveness_transfer_t& settings) {
  // The member and protocol tokens are not set here; they are stored in the notice before it goes
  // to a member.
  auto* n = new SClientNotice(SSuppNotice::kSNoTypeResponsiveness, SSuppNotice::kSReqTypeResponsiveness);
  ResponsivenessNotification r;
  r.responsiveness = settings;
  n->SetContent(r);
  return n;
}

SClientNotice* CreateFFDCNotification(const FFDCID& id) {
  char buf[FFDCID::kLength + 1];
  FfdcNotification f;
  f.ffdc_id = id.text(buf);
  return internal(SSuppNotice::kSNoTypeFFDC, f);
}

SClientNotice* CreateInitialSetupNotification(std::uint32_t sockCtrl) {
  InitialSetupNotification s;
  s.node_number = static_cast<std::int16_t>(gMyNodeId.getNodeNum());
  s.limits = ClientLimits();
  // The master's fields are filled only when merging is delegated, and the name is cut to the
  // protocol's field size.
  if (gDomainInfo.IsDomainMergeDelegated()) {
    s.master_delegated = 1;
    s.master_prog_name = DOMAIN_MASTER_PROG_NAME.substr(0, kMasterProgNameSize);
  }
  s.active_version = UnpackNorqVersion(gDomainInfo.get_norq_version());
  s.daemon_compiled_gs_level = kPeerGrpDaemonCompiledLevel;
  std::vector<std::int32_t> nodes = ConfiguredNodes();
  // The count has to be taken before the list is moved away below. It is sent even when the list
  // itself is not.
  s.number_of_configured_nodes = static_cast<std::int32_t>(nodes.size());
  // The list goes out only if all three hold: code level 15 or above, a client that asked for
  // domain events in sockCtrl, and at least one node.
  if (gCodeLevel.GetCodeLevel() >= 15 && (sockCtrl & PEER_GRP_ENABLE_DOMAIN_EVENT) && !nodes.empty())
    s.configured_nodes = std::move(nodes);
  return internal(SSuppNotice::kSNoTypeInitialSetup, s);
}

// The caller splits the table into packages and gives each its range. The totals and the
// configuration id are repeated in every package, whatever entries it carries.
SClientNotice* CreateAdapterInfoNotification(int numberOfPackages, int packageNumber, int startIndex,
                                             int numberOfEntries) {
  std::vector<AdapterInfoEntry> table = ConfiguredAdapters();
  AdapterInfoNotification a;
  a.number_of_configured_adapters = static_cast<std::int32_t>(table.size());
  a.number_of_configured_nodes = NumberOfConfiguredNodes();
  a.new_number_of_configured_adapters = NewNumberOfConfiguredAdapters();
  a.number_of_packages = numberOfPackages;
  a.package_number = packageNumber;
  a.adapter_config_id = AdapterConfigId();
  // Package 1 carries the network names and types; a package numbered lower carries
  // neither names nor entries (its four name/type words say so).
  if (packageNumber == 1) {
    a.network_names = NetworkNames();
    // Package 1 ignores startIndex and numberOfEntries; adapter entries begin with package 2.
    a.network_types = NetworkTypes();
  } else if (packageNumber > 1 && startIndex >= 0 && static_cast<std::size_t>(startIndex) < table.size()) {
    // The end is cut to the table: with 12 adapters, start 10 and count 5, it is min(12, 15) = 12,
    // so entries 10 and 11 go out. A negative count is taken as 0 and gives an empty package, as
    // does a start outside the table.
    std::size_t end = std::min(table.size(), static_cast<std::size_t>(startIndex) + static_cast<std::size_t>(std::max(0, numberOfEntries)));
    a.entries.assign(table.begin() + startIndex, table.begin() + static_cast<std::ptrdiff_t>(end));
  }
  return internal(SSuppNotice::kSNoTypeAdapterInfo, a);
}

SClientNotice* CreateDomainDiscoverNotification(std::uint32_t addr, std::uint32_t inst) {
  DomainEventNotification d;
  d.domain_event_type = PEER_GRP_DOMAIN_DISCOVER;
  d.gs_domain = thisDomain();
  d.ip_addr = addr;
  // This is the instance passed in along with the address; this domain's own incarnation is in
  // gs_domain.
  d.instance_id = inst;
  return internal(SSuppNotice::kSNoTypeDomainControl, d);
}

// Both sides come from the arguments and not from thisDomain(), so the notice does not depend on
// whether the daemon's own domain data has already changed.
SClientNotice* CreateDomainMergeNotification(const NodeId& myDomId, int myDomSize, const NodeId& otherDomId,
                                             int otherDomSize) {
  DomainEventNotification d;
  d.domain_event_type = PEER_GRP_DOMAIN_MERGE;
  d.gs_domain.node_number = myDomId.getNodeNum();
  d.gs_domain.instance_id = myDomId.getIncarnation().GetValue();
  d.gs_domain.size = static_cast<std::uint32_t>(myDomSize);
  d.other_domain.node_number = otherDomId.getNodeNum();
  d.other_domain.instance_id = otherDomId.getIncarnation().GetValue();
  d.other_domain.size = static_cast<std::uint32_t>(otherDomSize);
  return internal(SSuppNotice::kSNoTypeDomainControl, d);
}

SClientNotice* CreateDomainNodeConfigNotification() {
  DomainEventNotification d;
  d.domain_event_type = PEER_GRP_DOMAIN_NODE_CONFIG;
  d.nodes = ConfiguredNodes();
  return internal(SSuppNotice::kSNoTypeDomainControl, d);
}

SClientNotice* CreateNORQVersionNotification(std::uint32_t packedVersion) {
  DomainEventNotification d;
  d.domain_event_type = PEER_GRP_DOMAIN_VERSION;
  d.version = UnpackNorqVersion(packedVersion);
  // The limits are read anew and travel with the version, so a client gets both in one notice.
  d.limits = ClientLimits();
  return internal(SSuppNotice::kSNoTypeDomainControl, d);
}

SClientNotice* CreateDelayedErrorNotification(SVProtocol* protocol, SSuppNotice::ESSuppRequestTypes requestType,
                                              int requestToken, int delayedError, const SSuppContainer* request,
                                              const cohort_gattr* currentAttributes) {
  auto* n = new SClientNotice(SSuppNotice::kSNoTypeDelayedError, requestType, protocol);
  DelayedErrorNotification d;
  d.request_token = requestToken;
  // Despite its name, the field takes the wire number of the request type, not of the notice type.
  d.protocol_type = WireRequestType(requestType);
  d.delayed_error_rc = delayedError;
  // The request's bytes are copied, so the container need not outlive this call. Without a request
  // the field stays empty.
  if (request) d.request.assign(request->Bytes().begin(), request->Bytes().end());
  // Attributes are sent for this one error code only. If the caller has none, a default-built set
  // takes their place, so the field is still filled.
  if (delayedError == PEER_GRP_BAD_GROUP_ATTRIBUTES) d.current_attributes = currentAttributes ? *currentAttributes : cohort_gattr{};
  n->SetContent(d);
  return n;
}
