// A set of node numbers held as a bit map of 32-bit words (node n is bit
// n mod 32 of word n div 32), with a running count checked against the bits
// whenever it is asked for. Grows on demand; dispatch thread only.
#pragma once

#include <cstdint>
#include <iosfwd>

#include "peergrpd/runtime/node_id.h"
#include "peergrpd/runtime/trace_level.h"

class TraceStream;

using BitVecType = std::uint32_t;

class SNodeMap {
 public:
  static constexpr int BitsPerByte = 8;
  static constexpr int BytesPerMask = 4;
  static constexpr int BitsPerMask = 32;

  // Node numbers 0 .. highnode-1, rounded up to whole words.
  explicit SNodeMap(NodeNum highnode);
  explicit SNodeMap(const SNodeMap* other);
  SNodeMap(const SNodeMap& other);
  SNodeMap& operator=(const SNodeMap&) = delete;
  ~SNodeMap();

  // Grows to hold nn when needed; the new count.
  NodeNum AddNode(NodeNum nn);
  // The new count; an absent node is traced; a number beyond the bits is a
  // fatal inconsistency.
  NodeNum RemoveNode(NodeNum nn);
  // The count after recounting the bits (a mismatch is fatal).
  NodeNum NumberNodes() const;
  NodeNum GetHighestNodes() const { return highestAllowed; }
  bool NodeSet(NodeNum nn) const { return IsSet(nn); }
  // Never reads beyond the words.
  bool IsSet(NodeNum nn) const;
  void SetBit(NodeNum nn);
  void ClearBit(NodeNum nn);
  // Merges other (disjoint from this map) into this one.
  SNodeMap& operator+=(const SNodeMap* other);
  void ExpandBitMask(int max);

  NodeNum Words() const { return words; }
  int Expansions() const { return expandedMask; }

  TraceStream& WriteDataSummary(TraceStream& ts) const;
  TraceStream& WriteData(TraceStream& ts) const;
  TraceStream& WriteSetNodes(TraceStream& ts) const;
  TraceStream& WriteNodesThatHaveNotVoted(TraceStream& ts) const { return WriteSetNodes(ts); }
  // The nodes below this map's capacity in allNodes but not in this map.
  TraceStream& WriteNodesThatHaveVoted(const SNodeMap* allNodes, TraceStream& ts) const;
  TraceStream& WriteDataLevel(TraceStream& ts, const TraceLevel& level) const;
  TraceStream& WriteDataSummaryLevel(TraceStream& ts, const TraceLevel& level) const;

 private:
  NodeNum highestAllowed;
  NodeNum validNodes = 0;
  BitVecType* bits = nullptr;
  NodeNum size;
  NodeNum words;
  int expandedMask = 0;
};
