/*
 * Keeps an array of 32-bit words and a separate count, validNodes, in step with each other.
 * AddNode and RemoveNode change both, while SetBit and ClearBit touch the bits alone; NumberNodes
 * recounts and stops the daemon if the two differ. Adding a node beyond the capacity replaces the
 * array through ExpandBitMask, whereas asking for such a node just answers that it is absent.
 */
#include "peergrpd/group/s_node_map.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_stream.h"
#include "peergrpd/runtime/trace_at_level.h"

SNodeMap::SNodeMap(NodeNum highnode) {
  // Rounds up to whole words: highnode 33 gives 2 words and 64 bits, and highestAllowed then rises
  // to 64. With highnode 0 there is no array and bits stays null.
  words = static_cast<NodeNum>((static_cast<unsigned>(highnode) + 31u) / 32u);
  size = static_cast<NodeNum>(words * 32u);
  bits = words ? new BitVecType[words]() : nullptr;
  highestAllowed = highnode;
  if (size > highnode) {
    GS_TRACE(TRACE_FYI) << "Rounding highest node in map value to [" << size << "] from ["
                        << highnode << "]." << endl;
    highestAllowed = size;
  }
}

SNodeMap::SNodeMap(const SNodeMap* other) : SNodeMap(*other) {}

SNodeMap::SNodeMap(const SNodeMap& o)
    : highestAllowed(o.highestAllowed),
      validNodes(o.validNodes),
      size(o.size),
      words(o.words),
      expandedMask(o.expandedMask) {
  // Not zeroed, because the copy below fills every word; the two maps share no storage afterwards.
  bits = words ? new BitVecType[words] : nullptr;
  if (words) std::memcpy(bits, o.bits, words * sizeof(BitVecType));
}

SNodeMap::~SNodeMap() { delete[] bits; }

bool SNodeMap::IsSet(NodeNum nn) const {
  // A number out of range counts as absent, so callers may ask about any node before they call
  // RemoveNode, which stops on such a number.
  if (nn >= highestAllowed || nn >= size) return false;
  return (bits[nn / 32] >> (nn % 32)) & 1u;
}

void SNodeMap::SetBit(NodeNum nn) {
  // Node 70 is bit 6 of word 2. A number beyond the bits is ignored, and validNodes is left alone,
  // so a caller that uses this by itself must correct the count.
  if (nn < size) bits[nn / 32] |= (1u << (nn % 32));
}

void SNodeMap::ClearBit(NodeNum nn) {
  if (nn < size) bits[nn / 32] &= ~(1u << (nn % 32));
}

NodeNum SNodeMap::AddNode(NodeNum nn) {
  if (nn >= highestAllowed) ExpandBitMask(nn);
  // Adding a node twice leaves the count as it is.
  if (!IsSet(nn)) {
    SetBit(nn);
    ++validNodes;
  }
  return validNodes;
}

NodeNum SNodeMap::RemoveNode(NodeNum nn) {
  if (nn >= size) {
    GS_TRACE(TRACE_ERROR) << "Trying to clear bit for non-defined node [" << nn << "]" << endl;
    WriteDataSummaryLevel(_traceStream, TraceLevel(TRACE_FYI));
    ha_assert("_nodeNum < size", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
  }
  if (IsSet(nn)) {
    ClearBit(nn);
    --validNodes;
  } else {
    GS_TRACE(TRACE_FYI) << "Trying to remove node [" << nn << "] from map, but it isn't here!" << endl;
  }
  return validNodes;
}

NodeNum SNodeMap::NumberNodes() const {
  // Word by word: this check runs for every protocol a group completes.
  unsigned limit = std::min<unsigned>(highestAllowed, size);
  unsigned count = 0;
  for (unsigned w = 0; w < limit / 32; ++w) count += static_cast<unsigned>(std::popcount(bits[w]));
  // Counts the low bits of a partly used word: a limit of 40 takes word 0 whole and 8 bits of word
  // 1. For a multiple of 32 this is skipped, as bits[limit / 32] could lie just past the array.
  if (limit % 32) count += static_cast<unsigned>(std::popcount(bits[limit / 32] & ((1u << (limit % 32)) - 1u)));
  if (count != validNodes) {
    GS_TRACE(TRACE_ERROR) << "Validnodes [" << validNodes << "] but count [" << count << "]" << endl;
    WriteDataSummaryLevel(_traceStream, TraceLevel(TRACE_FYI));
    ha_assert("count == validNodes", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
  }
  return validNodes;
}

void SNodeMap::ExpandBitMask(int max) {
  // Grows by 128 bits, or to 32 beyond max if that is not enough. From size 64, max 70 gives 192;
  // max 300 gives 332, rounded up to 352.
  int newCapacity = size + 128 > max ? size + 128 : max + 32;
  unsigned newWords = (static_cast<unsigned>(newCapacity) + 31u) / 32u;
  unsigned newSize = newWords * 32u;
  // The new size has to fit a 16-bit NodeNum, so the daemon stops before the casts below could cut
  // it.
  if (newSize > 0xFFFFu || newSize < static_cast<unsigned>(newCapacity))
    ha_assert("size >= highestAllowed", __FILE__, __LINE__, HA_BUILD_STAMP, nullptr);
  if (newSize > static_cast<unsigned>(newCapacity)) {
    GS_TRACE(TRACE_FYI) << "Rounding highest node in expanded map value to [" << newSize << "] from ["
                        << newCapacity << "]." << endl;
  }
  // The new words start as zero, so nodes in the added range are absent.
  auto* fresh = new BitVecType[newWords]();
  if (words) std::memcpy(fresh, bits, words * sizeof(BitVecType));
  delete[] bits;
  bits = fresh;
  words = static_cast<NodeNum>(newWords);
  size = static_cast<NodeNum>(newSize);
  highestAllowed = size;
  ++expandedMask;
}

SNodeMap& SNodeMap::operator+=(const SNodeMap* other) {
  if (other->NumberNodes() == 0) return *this;
  if (highestAllowed < other->highestAllowed) ExpandBitMask(other->highestAllowed);
  for (unsigned w = 0; w < other->words && w < words; ++w) bits[w] |= other->bits[w];
  // The counts are simply added: {1, 2} and {5} give 3. A node present in both maps would be
  // counted twice, and the next NumberNodes would stop the daemon.
  validNodes = static_cast<NodeNum>(validNodes + other->validNodes);
  return *this;
}

TraceStream& SNodeMap::WriteDataSummary(TraceStream& ts) const {
  return ts << "Highest allowable:" << highestAllowed << " number valid:" << validNodes
            << "\nNumber array expansions: " << expandedMask << " words: " << words
            << " total bits:" << size << endl;
}

TraceStream& SNodeMap::WriteSetNodes(TraceStream& ts) const {
  ts << "[";
  for (unsigned n = 0; n < highestAllowed && n < size; ++n)
    if (IsSet(static_cast<NodeNum>(n))) ts << n << " ";
  return ts << "]" << endl;
}

TraceStream& SNodeMap::WriteNodesThatHaveVoted(const SNodeMap* allNodes, TraceStream& ts) const {
  ts << "[";
  for (unsigned n = 0; n < highestAllowed && n < size; ++n) {
    auto nn = static_cast<NodeNum>(n);
    // Meant for a vote map, where a bit stands for a vote still owed. With allNodes {1, 2, 3} and
    // only 2 left in this map, nodes 1 and 3 are written.
    if (allNodes->IsSet(nn) && !IsSet(nn)) ts << n << " ";
  }
  return ts << "]" << endl;
}

TraceStream& SNodeMap::WriteData(TraceStream& ts) const {
  WriteDataSummary(ts);
  ts << " Bits set";
  return WriteSetNodes(ts);
}

TraceStream& SNodeMap::WriteDataLevel(TraceStream& ts, const TraceLevel& level) const {
  return WriteAtLevel(ts, level, [&] { WriteData(ts); });
}

TraceStream& SNodeMap::WriteDataSummaryLevel(TraceStream& ts, const TraceLevel& level) const {
  return WriteAtLevel(ts, level, [&] { WriteDataSummary(ts); });
}
