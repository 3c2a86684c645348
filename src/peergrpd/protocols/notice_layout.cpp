#include "peergrpd/protocols/notice_layout.h"

#include "peergrpd/group/s_group.h"
#include "proto/peer_grp/peer_grp_enums.h"

ProtocolNoticeLayout BaseNoticeLayout(SVProtocol& p) {
  ProtocolNoticeLayout l;
  l.fieldsPresent = SSuppNotice::kSuppNoticeProtocolTokenField | SSuppNotice::kSuppNoticePhaseInfoField |
                    SSuppNotice::kSuppNoticeProposingProviderField | SSuppNotice::kSuppNoticeWhatsChangedField;
  l.currStateSize = p.myGroup ? p.myGroup->GetCurrStateSize() : 0;
  if (p.numPhases == 1) return l;
  if (p.havePBM) {
    l.fieldsPresent |= SSuppNotice::kSuppNoticeProviderMessageField;
    l.whatsChanged |= PEER_GRP_UPDATED_PROVIDER_MESSAGE;
    l.pbmSize = p.GetPBMLength();
  }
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
