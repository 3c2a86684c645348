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
// A provider id in the client form (external) or the daemon form; the
// address behind it.
void* FlattenId(const SProviderId& id, void* addr, int external);
