/*
 * Keeps a program's matching pids and its unreported changes as sorted vectors without duplicates,
 * so that lookups and edits can use binary search. Both add and remove have pending changes of the
 * opposite kind flushed before they touch the current list, so the report still shows the list
 * those changes led to.
 */
#include "sysgauged/program/pid_lists.h"

#include <algorithm>

namespace sysgauge::program {

bool insertInt64ArrayElm(std::vector<std::int64_t>* list, std::int64_t value) {
  auto it = std::lower_bound(list->begin(), list->end(), value);
  if (it != list->end() && *it == value) return false;
  list->insert(it, value);
  return true;
}

bool removeInt64ArrayElm(std::vector<std::int64_t>* list, std::int64_t value) {
  auto it = std::lower_bound(list->begin(), list->end(), value);
  if (it == list->end() || *it != value) return false;
  list->erase(it);
  return true;
}

bool PidLists::contains(std::int64_t pid) const { return std::binary_search(current_.begin(), current_.end(), pid); }

bool PidLists::add(std::int64_t pid, const Flush& flush) {
  if (kind_ == kRemoved && flush) flush();
  if (!insertInt64ArrayElm(&current_, pid)) return false;
  if (kind_ == kRemoved) clearChanges();  // told by the flush (or dropped without one)
  insertInt64ArrayElm(&changes_, pid);
  kind_ = kAdded;
  return true;
}

bool PidLists::remove(std::int64_t pid, const Flush& flush) {
  if (kind_ == kAdded && flush) flush();
  if (!removeInt64ArrayElm(&current_, pid)) return false;
  if (kind_ == kAdded) clearChanges();
  insertInt64ArrayElm(&changes_, pid);
  kind_ = kRemoved;
  return true;
}

std::int32_t PidLists::previousCount() const {
  auto cur = static_cast<std::int32_t>(current_.size()), ch = static_cast<std::int32_t>(changes_.size());
  // Takes the pending changes back out of the count: with 5 pids now, 2 pending additions give 3
  // before them and 2 pending removals give 7.
  switch (kind_) {
    case kAdded: return cur - ch;
    case kRemoved: return cur + ch;
    default: return 0;
  }
}

void PidLists::clearChanges() {
  changes_.clear();
  kind_ = kNone;
}

void PidLists::clear() {
  current_.clear();
  clearChanges();
}

}  // namespace sysgauge::program
