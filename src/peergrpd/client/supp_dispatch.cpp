// The sixteen request handlers: what each request builds and what it asks
// of the connected client.
#include <algorithm>
#include <memory>
#include <string>

#include "peergrpd/client/client_notice_builders.h"
#include "peergrpd/client/local_supplicant.h"
#include "peergrpd/client/supp_message.h"
#include "peergrpd/group/group_attributes.h"
#include "peergrpd/group/group_name.h"
#include "peergrpd/group/s_group.h"
#include "peergrpd/group/s_group_adapt_mbr.h"
#include "peergrpd/group/s_group_host_mbr.h"
#include "peergrpd/group/sv_supp_member.h"
#include "peergrpd/messages/protocol_token.h"
#include "peergrpd/messages/s_daemon_message.h"
#include "peergrpd/messages/provider_id.h"
#include "peergrpd/protocol/s_vote.h"
#include "peergrpd/protocol/supp_container.h"
#include "peergrpd/protocols/attr_reflect_protocols.h"
#include "peergrpd/protocols/expel_protocol.h"
#include "peergrpd/protocols/leave_protocol.h"
#include "peergrpd/protocols/value_protocols.h"
#include "peergrpd/runtime/trace_stream.h"
#include "peergrpd/values/member_name.h"
#include "peergrpd/values/provider_message.h"
#include "peergrpd/values/state_value.h"
#include "peergrpd/values/st_supp_names.h"
#include "proto/peer_grp/peer_grp_rc.h"

namespace {

SProtocolToken tokenOf(const cohort_protocol_token& t) {
  return SProtocolToken(static_cast<std::uint16_t>(t.sequence_number & 0xFFFF), t.group_state_level);
}

SProviderId proposerOf(const cohort_protocol_hdr& h) {
  return SProviderId(static_cast<NodeNum>(static_cast<std::uint16_t>(h.provider._gs_node_number)),
                     static_cast<ProviderInstance>(static_cast<std::uint16_t>(h.provider._gs_instance_number)), 0);
}

std::string text(const std::string& s) { return s.substr(0, s.find('\0')); }

SGroupAttributes* attributesOf(const cohort_gattr& a, bool withNames) {
  auto vote = static_cast<std::uint16_t>(SVote::GetVoteValue(a.default_vote));
  if (withNames)
    return new SGroupAttributes(a.batch_control, a.num_phases, a.src_refl_num_phases, vote, a.merge_ctrl, a.time_limit,
                                a.src_refl_time_limit, text(a.group_name).c_str(), text(a.src_grp_name).c_str(),
                                static_cast<std::int16_t>(a.cohort_version),
                                static_cast<std::int16_t>(a.length & 0xFFFF), static_cast<std::int16_t>(a.supp_version));
  return new SGroupAttributes(a.batch_control, a.num_phases, a.src_refl_num_phases, vote, a.merge_ctrl, a.time_limit,
                              a.src_refl_time_limit, static_cast<std::int16_t>(a.cohort_version),
                              static_cast<std::int16_t>(a.length & 0xFFFF), static_cast<std::int16_t>(a.supp_version));
}

// Phases other than 1 and 2 are refused here, before any protocol is made.
// Some steps of the protocols test for one phase (== 1), others for n
// phases (== 2): a 3 is n phases to the first and one phase to the second
// (an expel of 3 phases would vote in n phases at the group leader and be
// broadcast as one phase), and the daemons of the group would disagree
// about where the protocol ends. The client library refuses such a count
// with PEER_GRP_BAD_PARAMETER; a client of its own gets the same code.
bool phasesValid(std::uint32_t phases) {
  auto p = static_cast<std::uint16_t>(phases & 0xFFFF);
  return p == PEER_GRP_1_PHASE || p == PEER_GRP_N_PHASE;
}

// Answers a request refused here, before any group sees it.
void refuse(SLocalSupplicant* sup, SSuppNotice::ESSuppRequestTypes kind, int token, int rc,
            const std::vector<std::uint8_t>& body, const char* why) {
  TraceStream& ts = GS_TRACE_STREAM(TRACE_FYI) << "Request refused with rc " << rc << ": " << why << " ";
  sup->WriteId(ts) << endl;
  SSuppContainer container(body);
  std::unique_ptr<SClientNotice> n(CreateDelayedErrorNotification(nullptr, kind, token, rc, &container));
  sup->SendMessage(n.get());
}

SSuppContainer* keep(std::vector<std::uint8_t>& body) { return new SSuppContainer(std::move(body)); }

void proposal(SLocalSupplicant* sup, const cohort_protocol_hdr& hdr, SVProtocol* protocol) {
  SProviderId id = proposerOf(hdr);
  sup->HandleProtocolProposalMessage(hdr.provider_token, &id, protocol);
}

// The host- and adapter-membership groups are the daemon's own: only it
// joins them (another group may take one as its source). Such a group would
// queue a client's join as invalid and refuse it with PEER_GRP_INVALID_GROUP
// at its next run; the refusal comes here with that code instead, before a
// provider exists: the provider of a client that goes before that run would
// report its failure to the group (ProviderSupplicantFailed), a call those
// groups must never get, and the daemon would stop.
bool daemonOnlyName(const SGroupName& name) {
  return SGroupAdaptMbr::AdapterGroup(&name) || name.GetStrValue() == SGroupHostMbr::fkHostMbrGroupName().GetStrValue();
}

// A join to a group that only daemons join can never be admitted.
bool daemonOnlyGroup(const SGroupAttributes& a) {
  std::unique_ptr<SGroupName> name(a.GetGroupName());
  return daemonOnlyName(*name);
}

// The name as a group record would hold it: empty, or the no-name text, is
// the null name.
SGroupName nameOf(const std::string& field) {
  return SGroupName(field.data(), static_cast<unsigned>(field.size()));
}

void handleInit(SLocalSupplicant* sup, const cohort_init_msg& m) {
  if (!sup->CheckInitIdentity(m.supp_euid, m.supp_egid)) {
    // Deleting the client withdraws every job that still refers to it.
    delete sup;
    return;
  }
  STSuppNames* script = m.deactivate_script.empty()
                            ? nullptr
                            : new STSuppNames(m.deactivate_script.data(), static_cast<unsigned>(m.deactivate_script.size()));
  auto* cwd = new STSuppNames(m.cwd.data(), static_cast<unsigned>(m.cwd.size()));
  sup->HandleInitMessage(m.pid, script, m.supp_euid, m.supp_egid, m.supp_version, cwd, m.sock_ctrl);
  sup->HandleChangeResponsivenessMessage(m.responsiveness);
}

void handleJoin(SLocalSupplicant* sup, const cohort_join_msg& m, std::vector<std::uint8_t>& body) {
  const cohort_gattr& a = m.grp_attr;
  if (!phasesValid(a.num_phases) || !phasesValid(a.src_refl_num_phases)) {
    refuse(sup, SSuppNotice::kSReqTypeJoin, m.provider_token, PEER_GRP_BAD_PARAMETER, body, "join phases not 1 or 2");
    return;
  }
  // Attributes are never built without a group name.
  SGroupName group = nameOf(a.group_name);
  if (group.IsNull()) {
    refuse(sup, SSuppNotice::kSReqTypeJoin, m.provider_token, PEER_GRP_BAD_PARAMETER, body, "join names no group");
    return;
  }
  // A group that is its own source has no source provider and never will:
  // its record would never be inserted nor freed, so every such join would
  // keep a group and its provider for good. It is refused before any
  // record is made, with the code any join without a source provider gets.
  SGroupName source = nameOf(a.src_grp_name);
  if (!source.IsNull() && source == group) {
    refuse(sup, SSuppNotice::kSReqTypeJoin, m.provider_token, PEER_GRP_NO_SOURCE_GROUP_PROVIDER, body,
           "join names its own group as source");
    return;
  }
  std::unique_ptr<SGroupAttributes> attrs(attributesOf(a, true));
  if (daemonOnlyGroup(*attrs)) {
    refuse(sup, SSuppNotice::kSReqTypeJoin, m.provider_token, PEER_GRP_INVALID_GROUP, body,
           "join to a group only daemons join");
    return;
  }
  std::unique_ptr<SMemberName> name(new SMemberName(m.provider_name.data(), static_cast<unsigned>(m.provider_name.size())));
  std::unique_ptr<SSuppContainer> container(keep(body));
  if (sup->HandleJoinMessage(m.provider_token, static_cast<unsigned short>(m.provider_instance), name.get(),
                             attrs.get(), container.get())) {
    name.release();
    attrs.release();
    container.release();
  }
}

void handleExpel(SLocalSupplicant* sup, const cohort_expel_msg& m, std::vector<std::uint8_t>& body) {
  int token = m.hdr.provider_token;
  if (!phasesValid(m.num_phases)) {
    refuse(sup, SSuppNotice::kSReqTypeExpel, token, PEER_GRP_BAD_PARAMETER, body, "expel phases not 1 or 2");
    return;
  }
  // An expel of nobody would run to its post-broadcast steps, each of which
  // stops the daemon without an expellee ("0 < changingCount"): a client's
  // request must not do that.
  if (m.providers.empty()) {
    refuse(sup, SSuppNotice::kSReqTypeExpel, token, PEER_GRP_BAD_PARAMETER, body, "expel names nobody");
    return;
  }
  // The removal step needs distinct expellees and the protocol does not look;
  // the proposer's daemon is where the list is whole, so it is checked here,
  // with the code the client protocol has for it.
  for (std::size_t i = 0; i < m.providers.size(); ++i)
    for (std::size_t k = i + 1; k < m.providers.size(); ++k)
      if (m.providers[i] == m.providers[k]) {
        refuse(sup, SSuppNotice::kSReqTypeExpel, token, PEER_GRP_PROVIDER_APPEARS_TWICE, body,
               "expel names one provider twice");
        return;
      }
  auto deact = static_cast<unsigned short>(m.deactivate_phase & 0xFFFF);
  auto phases = static_cast<unsigned short>(m.num_phases & 0xFFFF);
  // A one-phase expel can run a script only in phase 1: a later deactivate
  // phase stops the daemon at the expellee ("Have 1-phase expel, but deact
  // phase is"). The protocol does not check it, so it is refused here with
  // the code the client protocol has for it.
  if (phases == PEER_GRP_1_PHASE && deact > 1) {
    refuse(sup, SSuppNotice::kSReqTypeExpel, token, PEER_GRP_INVALID_DEACTIVATE_PHASE, body,
           "one-phase expel with a deactivate phase beyond 1");
    return;
  }
  // The request travels to the group leader in one daemon message, whose
  // size a client's list of expellees and deactivate flag can exceed: such a
  // request cannot be carried (the builder would make no message, and the
  // daemon would stop sending it), so it is refused here as a bad parameter.
  if (!SDaemonMessage::ExpelRequestFits(static_cast<int>(m.providers.size()),
                                        static_cast<std::uint32_t>(m.flag.size()))) {
    refuse(sup, SSuppNotice::kSReqTypeExpel, token, PEER_GRP_BAD_PARAMETER, body,
           "expel too large for one daemon message");
    return;
  }
  auto* ids = new SProviderId[m.providers.size()];
  for (std::size_t i = 0; i < m.providers.size(); ++i)
    ids[i] = SProviderId(static_cast<NodeNum>(static_cast<std::uint16_t>(m.providers[i]._gs_node_number)),
                         static_cast<ProviderInstance>(static_cast<std::uint16_t>(m.providers[i]._gs_instance_number)), 0);
  STSuppNames* flag = m.flag.empty() ? nullptr : new STSuppNames(m.flag.data(), static_cast<unsigned>(m.flag.size()));
  auto* protocol = new SExpelProtocol(tokenOf(m.hdr.protocol_token), phases, m.time_limit, deact,
                                      static_cast<int>(m.providers.size()), ids, flag, keep(body));
  proposal(sup, m.hdr, protocol);
}

void handleChangeAttributes(SLocalSupplicant* sup, const cohort_change_attributes_msg& m,
                            std::vector<std::uint8_t>& body) {
  int token = m.hdr.provider_token;
  if (!phasesValid(m.num_phases) || !phasesValid(m.grp_attr.num_phases) ||
      !phasesValid(m.grp_attr.src_refl_num_phases)) {
    refuse(sup, SSuppNotice::kSReqTypeAttrChange, token, PEER_GRP_BAD_PARAMETER, body,
           "attribute change phases not 1 or 2");
    return;
  }
  Boolean valid = m.valid_src_ref_given == 1 ? gkTRUE : gkFALSE;
  // The daemon message to the group leader carries no mark, and the
  // leader's rebuilt copy of a remote proposal is marked valid: checked only
  // there, the same request would be refused on the leader's node and, from
  // any other, approved with source-reflection values its client never
  // marked valid (a target's reflections then run with them). The client's
  // own mark is checked here, where the proposal is made.
  SVSuppMember* member = sup->MemberAt(token);
  if (!valid && member && member->Group() && member->Group()->MeBeTargetGroup()) {
    cohort_gattr current;
    const cohort_gattr* cur = nullptr;
    if (SGroupAttributes* ga = member->Group()->GetGroupAttributes()) {
      std::uint8_t flat[kGattrWireSize] = {};
      ga->FlattenExternal(flat);
      pgwire::Reader r(flat, sizeof flat, pgwire::kHostOrder);
      current = get_gattr(r);
      cur = &current;
    }
    GS_TRACE(TRACE_FYI) << "Attribute change for a target group without valid source-reflection values refused." << endl;
    SSuppContainer container(body);
    std::unique_ptr<SClientNotice> n(CreateDelayedErrorNotification(nullptr, SSuppNotice::kSReqTypeAttrChange, token,
                                                                    PEER_GRP_BAD_GROUP_ATTRIBUTES, &container, cur));
    sup->SendMessage(n.get());
    return;
  }
  auto* protocol = new SChangeAttrProtocol(tokenOf(m.hdr.protocol_token), static_cast<unsigned short>(m.num_phases),
                                           m.time_limit, valid, attributesOf(m.grp_attr, false), keep(body));
  proposal(sup, m.hdr, protocol);
}

}  // namespace

void DispatchRequest(SLocalSupplicant* sup, const CohortRequest& req, std::vector<std::uint8_t>& body) {
  if (auto* m = std::get_if<cohort_init_msg>(&req)) return handleInit(sup, *m);
  if (auto* m = std::get_if<cohort_join_msg>(&req)) return handleJoin(sup, *m, body);
  if (auto* m = std::get_if<cohort_state_msg>(&req)) {
    if (!phasesValid(m->num_phases))
      return refuse(sup, SSuppNotice::kSReqTypeStateChange, m->hdr.provider_token, PEER_GRP_BAD_PARAMETER, body,
                    "state change phases not 1 or 2");
    auto* value = new SStateValue(m->value.data(), static_cast<unsigned>(m->value.size()));
    return proposal(sup, m->hdr,
                    new SStateProtocol(tokenOf(m->hdr.protocol_token), static_cast<unsigned short>(m->num_phases),
                                       m->time_limit, value, keep(body)));
  }
  if (auto* m = std::get_if<cohort_message_msg>(&req)) {
    if (!phasesValid(m->num_phases))
      return refuse(sup, SSuppNotice::kSReqTypePBM, m->hdr.provider_token, PEER_GRP_BAD_PARAMETER, body,
                    "provider message phases not 1 or 2");
    auto* value = new SProviderMessage(m->value.data(), static_cast<unsigned>(m->value.size()));
    return proposal(sup, m->hdr,
                    new SPBMProtocol(tokenOf(m->hdr.protocol_token), static_cast<unsigned short>(m->num_phases),
                                     m->time_limit, value, keep(body)));
  }
  if (auto* m = std::get_if<cohort_leave_msg>(&req)) {
    if (!phasesValid(m->num_phases))
      return refuse(sup, SSuppNotice::kSReqTypeLeave, m->hdr.provider_token, PEER_GRP_BAD_PARAMETER, body,
                    "leave phases not 1 or 2");
    return proposal(sup, m->hdr,
                    new SLeaveProtocolImpl(tokenOf(m->hdr.protocol_token), static_cast<unsigned short>(m->num_phases),
                                           m->time_limit, m->leave_code, keep(body)));
  }
  if (auto* m = std::get_if<cohort_expel_msg>(&req)) return handleExpel(sup, *m, body);
  // A merge request is traced and discarded by its job, which describes itself.
  if (auto* m = std::get_if<cohort_subscribe_msg>(&req)) {
    // No group bears the null name (a join naming none is refused): the
    // record a subscription would make for it could never get a provider
    // and would only hold a metagroup under the name that means none.
    if (nameOf(m->group_name).IsNull())
      return refuse(sup, SSuppNotice::kSReqTypeSubscribe, m->subscriber_token, PEER_GRP_BAD_PARAMETER, body,
                    "subscription names no group");
    std::unique_ptr<SMemberName> name(new SMemberName());
    std::unique_ptr<SGroupName> group(
        new SGroupName(m->group_name.data(), static_cast<unsigned>(m->group_name.size())));
    std::unique_ptr<SSuppContainer> container(keep(body));
    if (sup->HandleSubscribeMessage(m->subscriber_token, m->subscription_ctrl, name.get(), group.get(),
                                    container.get())) {
      name.release();
      group.release();
      container.release();
    }
    return;
  }
  if (auto* m = std::get_if<cohort_unsubscribe_msg>(&req)) return sup->HandleUnsubscribeMessage(m->subscriber_token);
  if (auto* m = std::get_if<cohort_vote_msg>(&req)) {
    SProtocolToken token = tokenOf(m->hdr.protocol_token);
    auto* vote = new SVote(token, SVote::GetVoteValue(m->vote_value), SVote::GetVoteValue(m->default_vote_value), 1,
                           static_cast<unsigned>(m->state.size()), m->state.empty() ? nullptr : m->state.data(),
                           static_cast<unsigned>(m->message.size()), m->message.empty() ? nullptr : m->message.data());
    return sup->HandleVoteMessage(m->hdr.provider_token, vote);
  }
  if (auto* m = std::get_if<cohort_responsiveness_ack_msg>(&req))
    return sup->HandleResponsivenessMessage(tokenOf(m->protocol_token), m->responsive_rc);
  if (auto* m = std::get_if<cohort_change_attributes_msg>(&req)) return handleChangeAttributes(sup, *m, body);
  if (auto* m = std::get_if<cohort_goodbye_msg>(&req)) return sup->HandleGoodbyeMessage(m->provider_token);
  if (auto* m = std::get_if<cohort_change_responsiveness_msg>(&req))
    return sup->HandleChangeResponsivenessMessage(m->responsiveness);
  if (auto* m = std::get_if<cohort_dissolve_domain_msg>(&req)) {
    GS_TRACE(TRACE_FYI) << "Domain Dissolve (ns=" << m->domain.node_number << ", incar=" << m->domain.instance_id
                        << ") is requested" << endl;
    return sup->HandleDissolveDomainRequest(m->domain);
  }
  if (std::get_if<cohort_master_hostmbrship_ack_msg>(&req)) {
    GS_TRACE(TRACE_FYI) << "Master HostMembership Ack" << endl;
    return sup->HandleMasterHostMbrAck(0);
  }
}
