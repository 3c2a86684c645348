// What the notices of the protocols with changing members have in common:
// the fields every protocol notice starts with, the values an n-phase step
// carries, the reflected source state, the state value an approval makes
// current, and the provider ids written into notices and messages.
#pragma once

#include "peergrpd/protocol/supp_notice.h"
#include "peergrpd/protocol/sv_protocol.h"

// Token, phase, proposer and what changed, with the group's state size; for
// an n-phase protocol also its provider message and its proposed (or still
// ongoing) state value.
ProtocolNoticeLayout BaseNoticeLayout(SVProtocol& p);
// The source state value, when the protocol holds one.
void AddSourceState(SVProtocol& p, ProtocolNoticeLayout& l);
// An approval makes the proposed or ongoing state value the current one.
void AddApprovedState(SVProtocol& p, ProtocolNoticeLayout& l);
// Whether the group's providers and the domain's code level support what the
// batch control asks: deactivate-on-failure, or else the collect-result
// bits. kProtErrNoError, or kProtErrNotSupported after a trace.
SVProtocol::ESVProtocolErrors BatchFeaturesSupported(SGroup* group, unsigned short batch);
// The membership of a first (or only) phase: updated by a one-phase
// protocol, proposed in phase 1 of an n-phase one.
void AddPhaseMembership(SVProtocol& p, ProtocolNoticeLayout& l);
// An approval (or a rejection that removes the members all the same)
// reports the membership as updated, with the current providers.
void MarkMembershipUpdated(ProtocolNoticeLayout& l);
// The protocol takes a copy of its target group's source state value and
// drops the group's pending reflection, which the copy supersedes.
void TakeSourceState(SVProtocol& p);
// A provider id in the client form (external) or the daemon form; the
// address behind it.
void* FlattenId(const SProviderId& id, void* addr, int external);
