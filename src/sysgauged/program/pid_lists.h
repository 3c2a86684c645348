// The two process-id lists behind a program's Processes attribute: the pids
// that now match (ascending) and the changes not yet reported (ascending),
// which are either all additions or all removals. A change in the other
// direction first has the pending ones reported (the caller's flush).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace sysgauge::program {

class PidLists {
 public:
  enum Kind { kNone = 0, kAdded = 1, kRemoved = 2 };
  using Flush = std::function<void()>;

  // True when the current list changed (false: already there / not there).
  bool add(std::int64_t pid, const Flush& flush);
  bool remove(std::int64_t pid, const Flush& flush);

  const std::vector<std::int64_t>& current() const { return current_; }
  const std::vector<std::int64_t>& changes() const { return changes_; }
  Kind kind() const { return kind_; }
  bool contains(std::int64_t pid) const;
  // The count before the pending changes (0 when nothing is pending).
  std::int32_t previousCount() const;
  // After a report: the changes were told.
  void clearChanges();
  void clear();

 private:
  std::vector<std::int64_t> current_, changes_;
  Kind kind_ = kNone;
};

// Sorted insert and removal: true when the list changed.
bool insertInt64ArrayElm(std::vector<std::int64_t>* list, std::int64_t value);
bool removeInt64ArrayElm(std::vector<std::int64_t>* list, std::int64_t value);

}  // namespace sysgauge::program
