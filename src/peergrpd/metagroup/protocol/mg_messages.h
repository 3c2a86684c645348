// The metagroup messages: building them, checking received ones, converting
// their byte order, and printing their types. The payload formats are in
// wire/mg_wire_format.h.
//
// A builder returns a new container holding one reference for the caller;
// containers it cannot make stop the daemon. Builders that take a group read
// and change the group's metagroup lists as the protocols require (below).
// Checks never keep or release the container; they trace what is wrong and
// answer false. All of this runs on the dispatch thread.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "peergrpd/broadcast/wire/pb_wire_format.h"
#include "peergrpd/metagroup/wire/mg_wire_codec.h"
#include "peergrpd/metagroup/wire/mg_wire_format.h"
#include "peergrpd/runtime/sequence_num.h"

class MGGroup;
class PBContainer;
class TraceStream;

// True for the types 0 to 9.
bool sanityCheck(EMGMessageType type);
// The container and its buffer exist.
bool sanityCheck(PBContainer* container);

// A container with `size` zeroed payload bytes, the metagroup type and the
// broadcast-layer kind set.
PBContainer* MGCreateMessage(unsigned short size, EMGMessageType type, EPBMessageType kind);

// Messages without payload.
PBContainer* MGInsertRequestBuild();
PBContainer* MGInsertCommitBuild();
PBContainer* MGInsertAbortMGBuild();
PBContainer* MGDeleteRequestBuild();
PBContainer* MGDeleteDoneBuild();
PBContainer* MGIAmNotGLBuild();

// The GL's phase 1: the member list, then new nodes taken out of the
// insertion list in ascending order, each given a member record (with
// removeOnAbort set) at the end of the GL's own list. What does not fit one
// message stays on the insertion list for the next phase 1.
PBContainer* MGInsertBcastP1Build(MGGroup* group);
// The GL's delete: every entry taken out of the deletion list (what does not
// fit stays), the group layer told MetaGroupDeleteDone per node, voluntary
// leavers marked removeOnAbort and the protocol set to kAckedDelete (else
// metagroupProtocol); on the name-server group each node is treated as crashed.
PBContainer* MGDeleteBuild(MGGroup* group);
// One record per dumpable group (at most 623; names over 16 characters are
// left out), kind MG-BCAST; payload bytes 0 to 11 are the name server's.
PBContainer* MGGroupDumpBuild();

// Payload length and broadcast-layer kind.
bool MGTestMessageLengthAndType(PBContainer* container, std::uint32_t length, EPBMessageType kind);
bool MGInsertRequestSanityCheck(PBContainer* container);
bool MGInsertCommitSanityCheck(PBContainer* container);
bool MGInsertAbortMGSanityCheck(PBContainer* container);
bool MGDeleteRequestSanityCheck(PBContainer* container);
bool MGDeleteDoneSanityCheck(PBContainer* container);
bool MGIAmNotGLSanityCheck(PBContainer* container);
// Exact length for the counts, kind MG-BCAST, new nodes strictly ascending,
// node numbers below 4096, no node listed twice.
bool MGInsertBcastP1SanityCheck(PBContainer* container);
// Exact length for the node count, node numbers below 4096, no node listed
// twice.
bool MGDeleteSanityCheck(PBContainer* container);
// Exact length for the record count, names zero-terminated.
bool MGGroupDumpSanityCheck(PBContainer* container);

// The checked contents of a received phase 1 or delete; false (traced) when
// the message fails its check.
bool MGReadInsertBcastP1(PBContainer* container, MGInsertP1* out);
bool MGReadDelete(PBContainer* container, MGDeletePayload* out);

// The header's kind byte; a container failing the basic check stops the daemon.
std::uint8_t& pbMessageType(PBContainer* container);
// For a phase 1 of the name-server group: this node's incarnation as listed
// among the new nodes, or Nil (also, traced, for a message failing its check).
SequenceNum MGMyIncarnation(PBContainer* container);

// Byte order of received payloads (the header is already converted).
void decode_kInsertBcastP1(PBContainer* container);
void decode_kDeleteBcast(PBContainer* container);
// The group dump: sender's node id, count, records.
void decode_NsDumpStateV1Msg(PBContainer* container);
void decodeEndian_kMetagroupBroadcast(PBContainer* container);
void decodeEndian_kMetagroupMessage(PBContainer* container);

// "MGLayer::EMGMessageType(<n>):MGLayer::<name>", or "Undefined " for another value.
TraceStream& operator<<(TraceStream& ts, EMGMessageType type);
std::ostream& operator<<(std::ostream& os, EMGMessageType type);
const char* MGMessageTypeName(std::uint8_t type);
