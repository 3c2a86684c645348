// A life cycle as one list of named steps, each with its start and its undo,
// run by one runner that traces each step as it runs.
//
// Bring-up runs the starts in order from an entry step; the steps before it
// are taken as done. A start that throws unwinds its own step (an undo copes
// with a start that stopped part-way) and every step before it, in reverse,
// each undo told the bring-up's mode; then the error passes on. Tear-down
// runs every undo in reverse in the offline mode; an undo that throws ends it.
#pragma once

#include <cstddef>
#include <exception>
#include <functional>
#include <vector>

namespace dmg {

enum class LifeMode { kOnline, kReattach, kOffline };

const char* lifeModeName(LifeMode mode);

struct LifeStep {
  const char* name = "";
  std::function<void(LifeMode)> start = nullptr;  // online or re-attach; none: nothing to do
  std::function<void(LifeMode)> undo = nullptr;   // offline, or the unwinding of that bring-up; none: nothing
  // Re-attach: whether what the step brings is already there; none: never.
  std::function<bool()> satisfied = nullptr;
};

class LifeCycle {
 public:
  explicit LifeCycle(std::vector<LifeStep> steps) : steps_(std::move(steps)) {}

  const std::vector<LifeStep>& steps() const { return steps_; }
  // The first step whose check does not hold; the count when all hold.
  std::size_t firstUnsatisfied() const;
  // `failed` runs first when a start throws, before the unwinding.
  void bringUp(LifeMode mode, std::size_t entry, const std::function<void(const std::exception&)>& failed = {});
  void tearDown();

 private:
  void unwind(LifeMode mode, std::size_t from);
  std::vector<LifeStep> steps_;
};

}  // namespace dmg
