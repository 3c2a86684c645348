// A set of node numbers of fixed capacity: a bit map of 32-bit words with a
// member count, an iteration cursor and the result of the last operation.
//
// Node n is bit n % 32 of word n / 32, so iteration is in ascending order.
// Every list of the daemon has the capacity kMAX_NODES (4096). Adding or
// removing a number at or above the capacity is a fault of the daemon and
// stops it: callers check numbers that came from outside with ValidNode()
// first. nodeIn() and nodeStatus() answer false for such a number instead:
// they are asked about numbers other daemons' messages name (a sender, a
// latched name server, a member to follow), and such a node is simply not up.
// Union, difference and printing move the cursor. Dispatch thread only.
#pragma once

#include <cstdint>
#include <vector>

class TraceStream;

enum EPMNodeList : std::uint32_t {
  gkNO_ERROR = 0,
  gkINVALID_NODE = 1,
  gkNO_MORE_NODES = 2,
};

class PMNodeList {
 public:
  static constexpr unsigned int kCapacity = 4096;

  explicit PMNodeList(unsigned int numNodes = kCapacity);
  PMNodeList(const PMNodeList& other);
  virtual ~PMNodeList();
  // The capacities must be equal.
  PMNodeList& operator=(const PMNodeList& other);

  // In place: the left operand becomes the union (difference) and is returned.
  PMNodeList& operator+(const PMNodeList& other);
  PMNodeList& operator-(const PMNodeList& other);
  bool operator==(const PMNodeList& other) const;
  bool operator!=(const PMNodeList& other) const { return !(*this == other); }

  bool ValidNode(unsigned int node) const { return node < maxNumberOfNodes; }

  int setNode(unsigned short node);
  int resetNode(unsigned short node);
  int setAllNodes();
  int resetAllNodes();
  // gkTRUE with the lowest member (the cursor is set); gkFALSE when empty.
  int getFirstNode(unsigned short& node);
  // gkTRUE with the next member above the cursor; only after getFirstNode.
  int getNextNode(unsigned short& node);
  int nodeStatus(unsigned short node, int& status);
  bool nodeIn(unsigned int node) const;
  unsigned int getNumberOfNodes() const { return currentNumberOfNodes; }
  unsigned int capacity() const { return maxNumberOfNodes; }
  virtual EPMNodeList Error() const { return myError; }

  // The members in ascending order, without touching the cursor.
  std::vector<unsigned short> Members() const;

 private:
  void checkCapacity(const PMNodeList& other) const;
  void checkNode(unsigned int node) const;
  int found(unsigned int word, unsigned int bit, unsigned short& node);
  void recount();

  EPMNodeList myError = gkNO_ERROR;
  std::uint32_t* bitmap;
  std::uint32_t currentNode = 0;
  std::uint32_t maxNumberOfNodes;
  std::uint32_t bitmapSize;
  std::uint32_t currentNumberOfNodes = 0;
};

// A blank and the number of each member in ascending order, no line end.
TraceStream& operator<<(TraceStream& ts, PMNodeList& list);
