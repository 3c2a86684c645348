/*
 * Writes a group id as number, dot and incarnation to either kind of stream, and converts a
 * received id in place.
 */
#include "peergrpd/runtime/group_id.h"

#include <ostream>

#include "peergrpd/runtime/byte_order.h"
#include "peergrpd/runtime/trace_stream.h"

TraceStream& operator<<(TraceStream& ts, GroupId id) {
  return ts << static_cast<unsigned>(id.groupNum) << "." << id.groupIncarnation;
}

std::ostream& operator<<(std::ostream& os, GroupId id) {
  return os << id.groupNum << "." << id.groupIncarnation;
}

// Swaps without testing, so call it once.
void decodeEndian_GroupId(GroupId* id) {
  id->groupNum = swap16(id->groupNum);
  decodeEndian_SequenceNum(&id->groupIncarnation);
}
