// A ring of pointers walked from a remembered position.
//
// The list owns its nodes, not the elements. No locking: one thread per list.
#pragma once

struct listElement {
  void* element;
  listElement* next;  // a new element points to itself
};

class CircularList {
 public:
  CircularList() = default;
  ~CircularList() { removeAllElements(); }
  CircularList(const CircularList&) = delete;
  CircularList& operator=(const CircularList&) = delete;

  // Into an empty list as the only element (head, present and start position);
  // otherwise right after the present position, which does not move.
  void addElement(void* e);

  // The start position becomes the present position; its element, or null when empty.
  void* startIteration();
  void* startWhereLeftOff() { return startIteration(); }

  // Moves the present position one step: null when it arrives back at the start
  // position (or the list is empty), else the element there.
  void* getNextElement();

  // Present and start position back to the head.
  void endIteration();

  // Frees every node once round the ring; the list is empty.
  void removeAllElements();

 private:
  listElement* head_ = nullptr;
  listElement* presentPosition_ = nullptr;
  listElement* startPosition_ = nullptr;
};
