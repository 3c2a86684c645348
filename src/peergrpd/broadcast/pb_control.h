// The receive path's handling of the control kinds (NACK, PING, PING-RSP,
// RECOVER, GIME, ARQ, SOLICIT-RECOVER) once a message passed the common
// checks. No control message reaches the upper layers; the container stays
// the caller's.
#pragma once

class PBGroup;
class MGNodeInfo;
class PBContainer;

// record: the sender's live member record or null; returns 0.
int pbHandleControlMessage(PBGroup* group, MGNodeInfo* record, unsigned short node, PBContainer* c,
                           bool heIsTheGL);
