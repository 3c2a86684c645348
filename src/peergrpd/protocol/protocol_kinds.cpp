/*
 * Holds the process-wide table of makers, replaced whole by each registration.
 */
#include "peergrpd/protocol/protocol_kinds.h"

namespace {
GroupProtocolMakers gMakers;
}

void SetGroupProtocolMakers(const GroupProtocolMakers& makers) { gMakers = makers; }
const GroupProtocolMakers& GetGroupProtocolMakers() { return gMakers; }
