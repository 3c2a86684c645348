// The client layer's entries in the daemon's layer table, and the makers it
// and the group protocols give the layers below.
#include "peergrpd/client/client_topology.h"
#include "peergrpd/client/domain_master.h"
#include "peergrpd/client/protocol_notices.h"
#include "peergrpd/client/supp_control.h"
#include "peergrpd/client/user_auth_cache.h"
#include "peergrpd/daemon/daemon_layer_hooks.h"
#include "peergrpd/group/s_group.h"
#include "peergrpd/nameserver/ns_client_layer_calls.h"
#include "peergrpd/protocol/sv_protocol.h"
#include "peergrpd/protocols/protocol_makers.h"

namespace {
// Read afresh at each call, so a hook registered before the control exists finds null, and finds
// the object once it is there.
SSuppControl* control() { return SSuppControl::gSSuppControl; }

// What the name server's long status lists of each group with local members.
void groupCounts(SGroup* group, NsGroupCounts* out) {
  out->providers = group->NumProviders();
  out->localProviders = group->NumLocalProviders();
  out->localSubscribers = group->NumLocalSubscribers();
  // A group may have no current protocol; the name is then null, which the reader of the counts
  // has to allow for.
  SVProtocol* p = group->GetCurrentProtocol();
  out->currentProtocol = p ? SVProtocol::GetProtocolTypeStr(p->GetType()) : nullptr;
}
}  // namespace

// Has to run before the daemon calls the hooks filled in here. The hooks are assigned one by one
// through a reference to the table, so entries not named below keep their values.
void RegisterClientLayer() {
  RegisterNoticeMakers();
  RegisterGroupProtocols();
  RegisterTopologyCalls();
  NsGroupLayerCalls groups;
  groups.Counts = groupCounts;
  NsRegisterGroupLayerCalls(groups);
  DaemonLayerHooks& h = MutableDaemonLayerHooks();
  // Needs no null check, unlike the hooks that follow, because InitSSuppControl is static and
  // works without an object.
  h.initClientControl = [] { SSuppControl::InitSSuppControl(); };
  h.prepareForSupplicants = [] {
    // Without this check a call made before setup would go through a null pointer; as it is, the
    // call does nothing.
    if (control()) control()->PrepareForSupplicants();
  };
  h.clientLongStatus = [] {
    if (control()) control()->LongStatus();
  };
  h.clientCanonicalLongStatus = [] {
    if (control()) control()->CanonicalLongStatus();
  };
  h.displaySupplicantRequest = [](short detail) {
    if (control()) control()->DisplaySupplicantRequest(detail);
  };
  h.displayVotingRequest = [](short detail, const void* data, int length) {
    if (control()) control()->DisplayVotingRequest(detail, data, length);
  };
  h.displayCanonicalVotingRequest = [](short detail, const void* data, int length) {
    if (control()) control()->DisplayCanonicalVotingRequest(detail, data, length);
  };
  h.cleanupUserAuthenticationCache = [] { user_auth::cleanup_user_authentication_cache(); };
  h.tellNORQActiveVersionToAllSupplicants = [] { TellNORQActiveVersionToAllSupplicants(); };
}
