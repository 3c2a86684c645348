// Wire layout of the small identity records carried inside daemon messages.
//
// Every field is 16 bits, in the sender's byte order (the message header says
// which order that is); fields follow each other with no padding.
//
//   SequenceNum  2 bytes  offset 0: value (0xFFFF = Nil)
//   NodeId       4 bytes  offset 0: node number, offset 2: incarnation
//   GroupId      4 bytes  offset 0: group number, offset 2: incarnation
#pragma once

#include <cstddef>

constexpr std::size_t kSequenceNumWireSize = 2;
constexpr std::size_t kNodeIdWireSize = 4;
constexpr std::size_t kGroupIdWireSize = 4;
