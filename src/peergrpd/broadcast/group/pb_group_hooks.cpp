/*
 * Holds the single set of broadcast hooks; both stay null until SetBroadcastHooks copies a set in.
 */
#include "peergrpd/broadcast/group/pb_group_hooks.h"

namespace {
PBGroupBroadcastHooks gBroadcast;
}  // namespace

namespace PBGroupHooks {
void SetBroadcastHooks(const PBGroupBroadcastHooks& hooks) { gBroadcast = hooks; }
const PBGroupBroadcastHooks& Broadcast() { return gBroadcast; }
}  // namespace PBGroupHooks
