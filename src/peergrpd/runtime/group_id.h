// A group number with its incarnation. Group number 0 is the name server's.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "peergrpd/runtime/sequence_num.h"

class TraceStream;

using GroupNum = std::uint16_t;

class GroupId {
 public:
  static constexpr GroupNum NaN = 0xFFFF;
  static constexpr GroupNum kNsGroupNum = 0;

  // Not set: group number 0xFFFF, incarnation Nil.
  constexpr GroupId() : groupNum(NaN), groupIncarnation() {}
  constexpr GroupId(GroupNum num, SequenceNum incarnation)
      : groupNum(num), groupIncarnation(incarnation) {}
  constexpr GroupId(const GroupId&) = default;
  constexpr GroupId& operator=(const GroupId&) = default;

  constexpr bool IsNotSet() const { return groupNum == NaN; }
  constexpr GroupNum GetGroupNum() const { return groupNum; }
  constexpr SequenceNum GetIncarnation() const { return groupIncarnation; }

  constexpr bool operator==(const GroupId& o) const {
    return groupNum == o.groupNum && groupIncarnation == o.groupIncarnation;
  }
  constexpr bool operator!=(const GroupId& o) const { return !(*this == o); }

  GroupNum groupNum;
  SequenceNum groupIncarnation;
};

// Group number, "." and the incarnation.
TraceStream& operator<<(TraceStream& ts, GroupId id);
std::ostream& operator<<(std::ostream& os, GroupId id);

// Swaps both fields of an id written in the other byte order.
void decodeEndian_GroupId(GroupId* id);
