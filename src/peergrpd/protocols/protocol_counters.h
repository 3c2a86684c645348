// Constructions and destructions of every group protocol class, for the
// object-count display. Each constructor and destructor counts itself.
#pragma once

#include <cstdint>

// These are declarations, and each name has its one definition in protocol_counters.cpp; a pair
// added here but not there fails at link time as soon as it is used. A class with several
// constructors must still count once per object, as the subscribe protocol does by counting in the
// helper that both its constructors call.
extern std::int32_t numberOfSJoinProtocolsConstructed, numberOfSJoinProtocolsDestructed;
extern std::int32_t numberOfSFailureProtocolsConstructed, numberOfSFailureProtocolsDestructed;
extern std::int32_t numberOfSStateProtocolsConstructed, numberOfSStateProtocolsDestructed;
extern std::int32_t numberOfSPBMProtocolsConstructed, numberOfSPBMProtocolsDestructed;
extern std::int32_t numberOfSLeaveProtocolsConstructed, numberOfSLeaveProtocolsDestructed;
extern std::int32_t numberOfSExpelProtocolsConstructed, numberOfSExpelProtocolsDestructed;
extern std::int32_t numberOfSChangeAttrProtocolsConstructed, numberOfSChangeAttrProtocolsDestructed;
extern std::int32_t numberOfSReflectionProtocolsConstructed, numberOfSReflectionProtocolsDestructed;
extern std::int32_t numberOfSSubscribeProtocolsConstructed, numberOfSSubscribeProtocolsDestructed;
extern std::int32_t numberOfSAnnouncementProtocolsConstructed, numberOfSAnnouncementProtocolsDestructed;
