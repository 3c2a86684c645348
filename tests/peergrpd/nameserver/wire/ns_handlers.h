// The name-server fuzz target's second mode: one daemon's name server over
// the broadcast layer and the messaging double, started afresh for every
// input as a member of node 1's domain or as the name server of a domain of
// nodes 1 to 3 (scene byte bit 0), then steps that deliver other daemons'
// bytes through the receive path into the name server's handlers: a step
// byte whose low two bits say what (0 a name-server message from the step's
// sender, payload as a record, in this daemon's domain or, bit 5, the
// wildcard domain; 1 a metagroup broadcast of the name-server group of the
// metagroup type in the next byte, payload as a record, numbered after the
// group's last; 2 the sender acknowledges the group's latest broadcast; 3 the
// clock moves on by the next two bytes as tenths of seconds and 100 ms)
// and whose bits 2 to 4 name the sender (1 + value). The topology (a daemon
// of this node) is left as the scene set it. A designed exit of the
// daemon (a delete that names it, a merge into a larger domain) ends the
// input.
#pragma once

#include "tests/support/fuzz_input.h"

void FuzzNameServerHandlers(fuzzin::Input& in);
