// The broadcast layer's up-calls into the metagroup layer: delivered
// messages, and the end of the GL's broadcasts. Traffic of the name-server
// group goes on to the name server, group-layer traffic to the group's
// SGroup, metagroup traffic to the metagroup protocols.
//
// Called on the dispatch thread by the broadcast layer (registered by
// MGLayerStart); a callee up the stack may erase the group, so nothing here
// touches a record after an up-call that may have destroyed it.
#pragma once

class MGGroup;
class PBContainer;

// Registers the up-calls and the metagroup payload converters with the
// broadcast layer; called once after pbs_init.
void MGLayerStart();

void MGIncoming(MGGroup* group, unsigned short source, PBContainer* message);
void MGIncomingMetagroupBroadcast(MGGroup* group, PBContainer* message);
void MGIncomingMetagroupMessage(MGGroup* group, unsigned short source, PBContainer* message);
void MGSent(MGGroup* group);
void MGAck(MGGroup* group);
void MGNack(MGGroup* group);
