// A test's record of one adapter-membership group fed by its own PMAdaptMbr:
// it keeps the adapters (node, instance, address) the events report, traces
// each change, and passes every event on to a follower when one is set. It
// implements the PMAdapterGroup calls as the group layer's record does.
// Dispatch thread only.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "peergrpd/heartbeat/pm_adapter_group.h"

class PMAdaptMbr;

class PMAdapterGroupWatch : public PMAdapterGroup {
 public:
  struct Member {
    std::string address;  // dotted quad, empty without alias data
    std::vector<std::uint32_t> words;  // the address as reported
  };

  // Subscribes at once (the PMAdaptMbr is made here).
  PMAdapterGroupWatch(const char* name, short networkNum, const PMAdapterGroupRow& row, int specialData);
  ~PMAdapterGroupWatch() override;

  void MetaGroupInsertDone(unsigned short node, unsigned short instance, PMIPAddr* address) override;
  void MetaGroupInsertDone(unsigned short node, unsigned short instance) override;
  void MetaGroupInsertDone() override;
  void AdaptersFailed(int count, unsigned short* nodes, unsigned short* instances, int* reasons,
                      PMIPAddr** addresses) override;
  void EstablishDelayedInsertCB(int valid) override;
  bool GroupWantsSpecialData(int networkNum, ESpecialDataTypes kind) override;
  void WriteName(TraceStream& ts) override;

  const std::string& Name() const { return name_; }
  // Whether the node has a network of the kind now: a group of the kind is
  // told this when it is made, and a refresh may have added the kind's first
  // network or removed its last since the watch began.
  bool Valid() const;
  bool Initialised() const { return initialised_; }
  const std::map<std::pair<unsigned short, unsigned short>, Member>& Members() const { return members_; }
  PMAdaptMbr* Feeder() const { return feeder_.get(); }
  // "<name>: <n> adapters: <node>.<instance> (<address>) ..." or why none.
  std::string StatusLine() const;
  // The group layer's record of the same group follows the watch: every
  // later event is handed on to it as well (with its own copies of the
  // addresses); null stops that.
  void Follow(PMAdapterGroup* follower) { follower_ = follower; }
  PMAdapterGroup* Follower() const { return follower_; }

 private:
  std::string name_;
  short networkNum_;
  int specialData_;
  bool initialised_ = false;
  std::map<std::pair<unsigned short, unsigned short>, Member> members_;
  std::unique_ptr<PMAdaptMbr> feeder_;
  PMAdapterGroup* follower_ = nullptr;
};
