// The first-failure id that a die or a proclaim message carries. Daemons
// below level 5 send none; the bytes in its place mean nothing then.
#pragma once

#include "peergrpd/nameserver/wire/ns_msg_codec.h"

class PBContainer;

// Copies the message's id into *out and answers true when the sender's
// daemon level (the container's header) is above 4; otherwise answers false
// and leaves *out alone. Dispatch thread.
bool get_FFDC_from_NsDieMsg(const NsDieDomainDieMsg* msg, const PBContainer* container, FFDCID* out);
bool get_FFDC_from_NsProclaimMsg(const NsProclaimMsg* msg, const PBContainer* container, FFDCID* out);
