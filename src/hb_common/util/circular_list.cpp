#include "hb_common/util/circular_list.h"

void CircularList::addElement(void* e) {
  auto* node = new listElement{e, nullptr};
  node->next = node;
  if (head_ == nullptr) {
    head_ = presentPosition_ = startPosition_ = node;
    return;
  }
  node->next = presentPosition_->next;
  presentPosition_->next = node;
}

void* CircularList::startIteration() {
  startPosition_ = presentPosition_;
  return presentPosition_ ? presentPosition_->element : nullptr;
}

void* CircularList::getNextElement() {
  if (presentPosition_ == nullptr) return nullptr;
  presentPosition_ = presentPosition_->next;
  return presentPosition_ == startPosition_ ? nullptr : presentPosition_->element;
}

void CircularList::endIteration() { presentPosition_ = startPosition_ = head_; }

void CircularList::removeAllElements() {
  if (head_ != nullptr) {
    listElement* n = head_->next;
    while (n != head_) {
      listElement* next = n->next;
      delete n;
      n = next;
    }
    delete head_;
  }
  head_ = presentPosition_ = startPosition_ = nullptr;
}
