// The metagroup fuzz target's second mode: one group daemon's metagroup
// layer, over the broadcast layer and the messaging double, in a group it
// founds or joins; the input's steps deliver metagroup broadcasts and
// messages of any sender (their payloads taken from the input, in the byte
// order given) through the receive path into the layer's handlers, or move
// the clock on. Input: a scene byte (this node 1 + scene % 3; it leads when
// bit 4 is set, else node 1 does), then steps: a byte whose low three bits
// pick the metagroup type (insert P1, commit, abort, delete broadcasts;
// insert request, delete request, delete done messages) and whose higher bits
// the sender (1 + value % 7), followed by the payload as a record; low bits 7
// instead take one byte: with 0x80 the sender acknowledges the latest
// broadcast, else time moves on by it times 100 ms. The layers are ended
// after each input.
#pragma once

#include "peergrpd/runtime/byte_order.h"
#include "tests/support/fuzz_input.h"

void FuzzMetagroupHandlers(fuzzin::Input& in, ByteOrder order);
