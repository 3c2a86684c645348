// Byte-order conversion of everything received on group number 0 (the
// name-server group and the grovel group), registered with the broadcast
// layer as its group-0 payload converter.
//
// Called on the dispatch thread after the 16-byte header has been converted,
// with the received payload length. Converts in place and only within the
// payload: counts, offsets and entries that reach beyond it are left as they
// came (the handlers then refuse the message). Never keeps or releases the
// container.
#pragma once

#include <cstdint>

class PBContainer;

void decodeEndian_NSmessages(PBContainer* container);

// The letters' bodies alone (the letter at payload offset 0 already in local
// order): for the converter above and its tests.
void nsSwapBodyInPlace(std::uint32_t letter, std::uint8_t* payload, std::uint32_t length);
// The "s" body: the header, then each entry reached through its offsets.
void nsSwapDumpStateInPlace(std::uint8_t* payload, std::uint32_t length);
