/*
 * Works out what a client notice must contain: which fields are present, what has changed and how
 * large the variable parts are. A protocol starts from BaseNoticeLayout and passes the same layout
 * through the helpers that fit its phase and outcome; these set or clear bits in place, so the
 * base must come first. The remaining functions flatten provider ids, check whether batch options
 * are supported and copy a source group's state into a protocol.
 */
#include "peergrpd/protocols/notice_layout.h"

#include "peergrpd/daemon/code_level.h"
#include "peergrpd/group/s_group.h"
#include "peergrpd/messages/supp_levels.h"
#include "peergrpd/protocol/s_protocol_mgr.h"
#include "peergrpd/values/state_value.h"
#include "peergrpd/runtime/trace_stream.h"
#include "proto/peer_grp/peer_grp_enums.h"

ProtocolNoticeLayout BaseNoticeLayout(SVProtocol& p) {
  ProtocolNoticeLayout l;
  l.fieldsPresent = SSuppNotice::kSuppNoticeProtocolTokenField | SSuppNotice::kSuppNoticePhaseInfoField |
                    SSuppNotice::kSuppNoticeProposingProviderField | SSuppNotice::kSuppNoticeWhatsChangedField;
  l.currStateSize = p.myGroup ? p.myGroup->GetCurrStateSize() : 0;
  // A one-phase protocol stops at the basic fields, with no provider message and no proposed or
  // ongoing state.
  if (p.numPhases == 1) return l;
  if (p.havePBM) {
    l.fieldsPresent |= SSuppNotice::kSuppNoticeProviderMessageField;
    l.whatsChanged |= PEER_GRP_UPDATED_PROVIDER_MESSAGE;
    l.pbmSize = p.GetPBMLength();
  }
  // A new value is sent in full, with its size. A value the protocol merely holds is flagged as
  // ongoing and adds no field.
  if (p.newStateValue) {
    l.fieldsPresent |= SSuppNotice::kSuppNoticeProposedGroupStateField;
    l.whatsChanged |= PEER_GRP_PROPOSED_STATE_VALUE;
    l.propStateSize = p.GetStateLength();
  } else if (p.haveStateValue) {
    l.whatsChanged |= PEER_GRP_ONGOING_STATE_VALUE;
  }
  return l;
}

void AddSourceState(SVProtocol& p, ProtocolNoticeLayout& l) {
  if (!p.haveSourceStateValue) return;
  l.fieldsPresent |= SSuppNotice::kSuppNoticeSourceGroupStateField;
  l.whatsChanged |= PEER_GRP_REFLECTED_SOURCE_STATE_VALUE;
  l.sourceStateSize = p.GetSourceStateLength();
}

void AddApprovedState(SVProtocol& p, ProtocolNoticeLayout& l) {
  // Relies on the proposed-state field that BaseNoticeLayout may have set. In that case the
  // updated bit joins the proposed one; otherwise a held value trades its ongoing bit for updated.
  // With neither, the layout stays as it was.
  if (l.fieldsPresent & SSuppNotice::kSuppNoticeProposedGroupStateField) {
    l.whatsChanged |= PEER_GRP_UPDATED_STATE_VALUE;
    l.fieldsPresent |= SSuppNotice::kSuppNoticeCurrentGroupStateField;
  } else if (p.haveStateValue) {
    l.whatsChanged &= ~PEER_GRP_ONGOING_STATE_VALUE;
    l.whatsChanged |= PEER_GRP_UPDATED_STATE_VALUE;
    l.fieldsPresent |= SSuppNotice::kSuppNoticeCurrentGroupStateField;
  }
}

void* FlattenId(const SProviderId& id, void* addr, int external) {
  return external ? id.Flatten(addr) : id.Flatten3(addr);
}

// An option is accepted only if no provider's client is counted as below the needed level and this
// daemon's code level reaches it too. A batch value with none of the tested bits passes without a
// check.
SVProtocol::ESVProtocolErrors BatchFeaturesSupported(SGroup* group, unsigned short batch) {
  auto level = [](unsigned short l) { return gCodeLevel.WeAreAtLeastThisLevel(static_cast<CodeLevel::ECodeLevel>(l)); };
  if (batch & PEER_GRP_DEACTIVATE_ON_FAILURE) {
    if (group->CheckProvidersClientLevel(ourSuppDeactOnFailureLevel, gkFALSE) > 0) {
      GS_TRACE(TRACE_FYI) << "DeactivateOnFailure is not supported prior to ClientLevel "
                          << static_cast<int>(ourSuppDeactOnFailureLevel) << endl;
      return SVProtocol::kProtErrNotSupported;
    }
    if (!level(ourSuppDeactOnFailureLevel)) {
      GS_TRACE(TRACE_FYI) << "DeactivateOnFailure is not supported in CodeLevel "
                          << static_cast<int>(gCodeLevel.GetCodeLevel()) << endl;
      return SVProtocol::kProtErrNotSupported;
    }
  } else if (batch & 0x38) {
    if (group->CheckProvidersClientLevel(ourSuppScatterGatherLevel, gkFALSE) > 0) {
      GS_TRACE(TRACE_FYI) << " Client's level does not support Scatter/Gather." << endl;
      return SVProtocol::kProtErrNotSupported;
    }
    if (!level(ourSuppScatterGatherLevel)) {
      GS_TRACE(TRACE_FYI) << " CLient does not support Scatter/Gather." << endl;
      return SVProtocol::kProtErrNotSupported;
    }
  }
  return SVProtocol::kProtErrNoError;
}

// Phases after the first of a longer protocol add nothing here, because the membership was already
// proposed in phase 1.
void AddPhaseMembership(SVProtocol& p, ProtocolNoticeLayout& l) {
  if (p.numPhases == 1)
    l.whatsChanged |= PEER_GRP_UPDATED_MEMBERSHIP;
  else if (p.thisPhase == 1)
    l.whatsChanged |= PEER_GRP_PROPOSED_MEMBERSHIP;
}

void MarkMembershipUpdated(ProtocolNoticeLayout& l) {
  l.whatsChanged &= ~PEER_GRP_PROPOSED_MEMBERSHIP;
  l.whatsChanged |= PEER_GRP_UPDATED_MEMBERSHIP;
  // Needed for an outcome in a later phase: a leave decided in phase 3 has not asked for the
  // provider list by then, yet its clients must see the new membership.
  l.fieldsPresent |= SSuppNotice::kSuppNoticeCurrentProvidersField;
}

void TakeSourceState(SVProtocol& p) {
  SGroup* g = p.myGroup;
  if (!g || !g->sourceGroupSpecified || !g->sourceGroup) return;
  delete p.sourceStateValue;
  // The protocol gets its own copy, so later changes to the source group's value do not reach it.
  // A source group without a value yields an empty one, and haveSourceStateValue is still set, so
  // AddSourceState reports it all the same.
  p.sourceStateValue = g->sourceGroup->stateValue ? new SStateValue(*g->sourceGroup->stateValue) : new SStateValue();
  p.haveSourceStateValue = gkTRUE;
  g->ProtocolManager()->ClearReflectionProtocol();
}
