// A stand-in for the group layer's record of a group (SGroup), for the
// metagroup layer's tests and their driver: it registers the group layer's
// calls, keeps one record per group name, and turns every up-call into one
// line for the test to read ("selfinserted NAME GOODNESS GL", "insertdone
// NAME N", "deletedone NAME N", "selfdeleted NAME", "wearegl NAME",
// "incoming NAME PAYLOAD", "bsent NAME", "detached NAME"). Dispatch thread only.
#pragma once

#include <functional>
#include <string>

class MGGroup;

class SGroup {
 public:
  explicit SGroup(std::string n) : name(std::move(n)) {}
  std::string name;
  // What the up-calls last said.
  MGGroup* metaGroup = nullptr;
  bool inserted = false;
  bool leader = false;
  int localSubscribers = 0;
  bool persistent = false;
};

namespace mgtest {

// Registers the calls with the metagroup layer and the record hooks; every
// line goes to sink.
void RegisterGroupLayerRecorder(std::function<void(const std::string&)> sink);
// The record for a group name, made on first use; lives as long as the process.
SGroup* SGroupFor(const std::string& name);

}  // namespace mgtest
