/*
 * Keeps a set of node numbers as a bitmap of 32-bit words, with a running member count and a
 * cursor for walking the set. Single-node changes adjust the count directly, while the set
 * operators rewrite whole words and then recount. Walks with getFirstNode and getNextNode share
 * the one cursor in the object, so two of them cannot be interleaved on the same list; Members
 * works without it.
 */
#include "peergrpd/heartbeat/pm_node_list.h"

#include <bit>
#include <cstring>

#include "peergrpd/runtime/ha_assert.h"
#include "peergrpd/runtime/trace_block.h"
#include "peergrpd/runtime/trace_stream.h"

namespace {
constexpr int kTrue = 1;
constexpr int kFalse = 0;
}  // namespace

// The word count rounds up: 32 nodes need one word, 33 need two. A capacity of zero still
// allocates one word, and the trailing parentheses zero the array, so a new list is empty.
PMNodeList::PMNodeList(unsigned int numNodes)
    : maxNumberOfNodes(numNodes), bitmapSize((numNodes + 31) / 32) {
  GS_TRACE_BLOCK("PMNodeList");
  bitmap = new std::uint32_t[bitmapSize > 0 ? bitmapSize : 1]();
}

// The copy gets its own bitmap, since each destructor frees the one it holds. The cursor is copied
// too, so a walk can continue on the copy from the same place.
PMNodeList::PMNodeList(const PMNodeList& o)
    : myError(o.myError),
      currentNode(o.currentNode),
      maxNumberOfNodes(o.maxNumberOfNodes),
      bitmapSize(o.bitmapSize),
      currentNumberOfNodes(o.currentNumberOfNodes) {
  GS_TRACE_BLOCK("PMNodeList");
  bitmap = new std::uint32_t[bitmapSize > 0 ? bitmapSize : 1]();
  std::memcpy(bitmap, o.bitmap, bitmapSize * sizeof(std::uint32_t));
}

PMNodeList::~PMNodeList() {
  GS_TRACE_BLOCK("~PMNodeList");
  delete[] bitmap;
}

void PMNodeList::checkCapacity(const PMNodeList& nodeList) const {
  HA_ASSERT(maxNumberOfNodes == nodeList.maxNumberOfNodes);
}

void PMNodeList::checkNode(unsigned int nodeNumber) const { HA_ASSERT(nodeNumber < maxNumberOfNodes); }

PMNodeList& PMNodeList::operator=(const PMNodeList& o) {
  GS_TRACE_BLOCK("PMNodeList::operator=");
  // Must come before the copy: the memcpy below uses this list's word count for both bitmaps, and
  // the bitmap is never reallocated.
  checkCapacity(o);
  if (this == &o) return *this;
  myError = o.myError;
  currentNode = o.currentNode;
  currentNumberOfNodes = o.currentNumberOfNodes;
  std::memcpy(bitmap, o.bitmap, bitmapSize * sizeof(std::uint32_t));
  return *this;
}

void PMNodeList::recount() {
  // Only the bits below the capacity count (setAllNodes may set more).
  unsigned int n = 0;
  unsigned short node = 0;
  // This walk uses the shared cursor, so adding or subtracting a list loses the place of a walk in
  // progress on this one.
  for (int more = getFirstNode(node); more; more = getNextNode(node)) ++n;
  currentNumberOfNodes = n;
}

// Union in place: the left operand itself is changed and returned, unlike an ordinary plus.
PMNodeList& PMNodeList::operator+(const PMNodeList& o) {
  GS_TRACE_BLOCK("PMNodeList::operator+");
  checkCapacity(o);
  for (unsigned int i = 0; i < bitmapSize; ++i) bitmap[i] |= o.bitmap[i];
  recount();
  return *this;
}

PMNodeList& PMNodeList::operator-(const PMNodeList& o) {
  GS_TRACE_BLOCK("PMNodeList::operator-");
  checkCapacity(o);
  // Nodes in o that are not members here have no effect, which is why the count is taken afresh
  // instead of subtracting o's.
  for (unsigned int i = 0; i < bitmapSize; ++i) bitmap[i] &= ~o.bitmap[i];
  recount();
  return *this;
}

bool PMNodeList::operator==(const PMNodeList& o) const {
  checkCapacity(o);
  return std::memcmp(bitmap, o.bitmap, bitmapSize * sizeof(std::uint32_t)) == 0;
}

int PMNodeList::setNode(unsigned short node) {
  GS_TRACE_BLOCK("PMNodeList::set_node");
  checkNode(node);
  std::uint32_t mask = 1u << (node % 32);
  // A node already present returns before the increment, so setting it twice counts it once. Node
  // 37, for example, is bit 5 of word 1.
  if (bitmap[node / 32] & mask) return kTrue;
  bitmap[node / 32] |= mask;
  ++currentNumberOfNodes;
  myError = gkNO_ERROR;
  return kTrue;
}

int PMNodeList::resetNode(unsigned short node) {
  GS_TRACE_BLOCK("PMNodeList::reset_node");
  checkNode(node);
  std::uint32_t mask = 1u << (node % 32);
  if (!(bitmap[node / 32] & mask)) return kTrue;
  bitmap[node / 32] &= ~mask;
  --currentNumberOfNodes;
  myError = gkNO_ERROR;
  return kTrue;
}

int PMNodeList::setAllNodes() {
  GS_TRACE_BLOCK("PMNodeList::set_all_nodes");
  for (unsigned int i = 0; i < bitmapSize; ++i) bitmap[i] = 0xFFFFFFFFu;
  currentNumberOfNodes = maxNumberOfNodes;
  return kTrue;
}

int PMNodeList::resetAllNodes() {
  GS_TRACE_BLOCK("PMNodeList::reset_all_nodes");
  for (unsigned int i = 0; i < bitmapSize; ++i) bitmap[i] = 0;
  currentNumberOfNodes = 0;
  return kTrue;
}

// Turns a bit position into a node number and moves the cursor there. Callers scan upwards, so the
// first bit at or beyond the capacity means no valid node is left; node and the cursor then stay
// as they were.
int PMNodeList::found(unsigned int word, unsigned int bit, unsigned short& node) {
  unsigned int n = word * 32 + bit;
  if (n >= maxNumberOfNodes) {
    myError = gkNO_MORE_NODES;
    return kFalse;
  }
  currentNode = n;
  node = static_cast<unsigned short>(n);
  myError = gkNO_ERROR;
  return kTrue;
}

int PMNodeList::getFirstNode(unsigned short& node) {
  for (unsigned int w = 0; w < bitmapSize; ++w)
    if (bitmap[w]) return found(w, static_cast<unsigned int>(std::countr_zero(bitmap[w])), node);
  myError = gkNO_MORE_NODES;
  return kFalse;
}

// Continues strictly above the cursor, so a walk may reset the node it has just been given and
// still go on correctly. The cursor must have been placed by getFirstNode first.
int PMNodeList::getNextNode(unsigned short& node) {
  unsigned int w = currentNode / 32;
  unsigned int b = currentNode % 32 + 1;
  // After node 31 b is 32, and shifting a 32-bit value by 32 is undefined, so the search goes
  // straight to the next word.
  if (w < bitmapSize && b < 32) {
    std::uint32_t rest = bitmap[w] & (0xFFFFFFFFu << b);
    if (rest) return found(w, static_cast<unsigned int>(std::countr_zero(rest)), node);
  }
  for (++w; w < bitmapSize; ++w)
    if (bitmap[w]) return found(w, static_cast<unsigned int>(std::countr_zero(bitmap[w])), node);
  myError = gkNO_MORE_NODES;
  return kFalse;
}

int PMNodeList::nodeStatus(unsigned short node, int& status) {
  GS_TRACE_BLOCK("PMNodeList::node_status");
  status = nodeIn(node) ? kTrue : kFalse;
  return kTrue;
}

bool PMNodeList::nodeIn(unsigned int node) const {
  if (node >= maxNumberOfNodes) return false;
  return (bitmap[node / 32] >> (node % 32)) & 1u;
}

std::vector<unsigned short> PMNodeList::Members() const {
  std::vector<unsigned short> out;
  for (unsigned int w = 0; w < bitmapSize; ++w) {
    std::uint32_t bits = bitmap[w];
    while (bits) {
      unsigned int b = static_cast<unsigned int>(std::countr_zero(bits));
      // Clears the lowest set bit, so the loop runs once per set bit and yields the nodes in
      // ascending order.
      bits &= bits - 1;
      unsigned int n = w * 32 + b;
      if (n < maxNumberOfNodes) out.push_back(static_cast<unsigned short>(n));
    }
  }
  return out;
}

// Takes the list non-const because printing moves its cursor; do not trace a list in the middle of
// a walk over it.
TraceStream& operator<<(TraceStream& ts, PMNodeList& list) {
  unsigned short node = 0;
  for (int more = list.getFirstNode(node); more; more = list.getNextNode(node)) ts << " " << node;
  return ts;
}
