// What an adapter-membership group needs of the heartbeat client's object
// that feeds it (one per group): it is made by the group's set-up, which it
// answers through the group's EstablishDelayedInsertCB, then calls the
// group's adapter events, and it is deleted with the group (or when the
// group's network turned out unknown). The heartbeat client registers the
// maker at start-up; without one a group's set-up reports an invalid insert
// result. Dispatch thread only.
#pragma once

class SGroupAdaptMbr;
class SGroupName;
class TraceStream;

class SAdapterFeed {
 public:
  virtual ~SAdapterFeed() = default;
  virtual TraceStream& WriteData(TraceStream& ts) = 0;
};

// The feed of network netNum for the group; the group owns it.
using SAdapterFeedMaker = SAdapterFeed* (*)(SGroupAdaptMbr* group, int netNum, const SGroupName& name);
void SetAdapterFeedMaker(SAdapterFeedMaker maker);
SAdapterFeedMaker GetAdapterFeedMaker();
