/*
 * Defines the construction and destruction tallies for ten protocol classes, each starting at zero
 * by static initialisation, before any protocol can be built. The difference within a pair is the
 * number of objects alive: 5 constructed and 3 destructed leaves 2. The increments are plain, not
 * atomic, so they belong on one thread.
 */
#include "peergrpd/protocols/protocol_counters.h"

std::int32_t numberOfSJoinProtocolsConstructed = 0, numberOfSJoinProtocolsDestructed = 0;
std::int32_t numberOfSFailureProtocolsConstructed = 0, numberOfSFailureProtocolsDestructed = 0;
std::int32_t numberOfSStateProtocolsConstructed = 0, numberOfSStateProtocolsDestructed = 0;
std::int32_t numberOfSPBMProtocolsConstructed = 0, numberOfSPBMProtocolsDestructed = 0;
std::int32_t numberOfSLeaveProtocolsConstructed = 0, numberOfSLeaveProtocolsDestructed = 0;
std::int32_t numberOfSExpelProtocolsConstructed = 0, numberOfSExpelProtocolsDestructed = 0;
std::int32_t numberOfSChangeAttrProtocolsConstructed = 0, numberOfSChangeAttrProtocolsDestructed = 0;
std::int32_t numberOfSReflectionProtocolsConstructed = 0, numberOfSReflectionProtocolsDestructed = 0;
std::int32_t numberOfSSubscribeProtocolsConstructed = 0, numberOfSSubscribeProtocolsDestructed = 0;
std::int32_t numberOfSAnnouncementProtocolsConstructed = 0, numberOfSAnnouncementProtocolsDestructed = 0;
