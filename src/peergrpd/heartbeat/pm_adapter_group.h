// The group side of an adapter-membership group, as the heartbeat client
// feeds it: the group layer's adapter-membership record implements this (and
// the daemon's own watch of adapter groups does until it exists). Every call
// is made on the dispatch thread from the heartbeat client's event handling
// or from the PMAdaptMbr constructor; a callee must not destroy the
// PMAdaptMbr from inside a call (it may from a later job).
#pragma once

#include <cstdint>

class PMIPAddr;
class TraceStream;

// Failure reasons of adapters (the group protocol's failure-reason values).
constexpr int kSuppFailureAdapterGone = 0x80;
constexpr int kSuppFailureAdapterRemoved = 0x800;

// Special data a group may want with adapter events.
enum ESpecialDataTypes { SpecialDataDeath = 1, SpecialDataAliases = 2 };

// One row of the adapter-group tables.
struct PMAdapterGroupRow {
  const char* groupType = "";   // matched as a substring of the topology's network type
  const char* adaptTypes = "";  // ";"-separated interface-name prefixes
  int adapterSpecific = 0;      // filter by interface name on every network
};

class PMAdapterGroup {
 public:
  virtual ~PMAdapterGroup() = default;

  // Adapter (node, instance) joined; the group takes the address.
  virtual void MetaGroupInsertDone(unsigned short node, unsigned short instance, PMIPAddr* address) = 0;
  virtual void MetaGroupInsertDone(unsigned short node, unsigned short instance) = 0;
  // The first reports of every subscription came and named no adapter.
  virtual void MetaGroupInsertDone() = 0;
  // One death event's adapters; addresses null without alias data, else
  // one per adapter, owned by the group from now on.
  virtual void AdaptersFailed(int count, unsigned short* nodes, unsigned short* instances, int* reasons,
                              PMIPAddr** addresses) = 0;
  // Called once by the PMAdaptMbr constructor: valid when at least one
  // network of the group's kind is subscribed.
  virtual void EstablishDelayedInsertCB(int valid) = 0;
  virtual bool GroupWantsSpecialData(int networkNum, ESpecialDataTypes kind) = 0;
  // The group's name into the line being built.
  virtual void WriteName(TraceStream& ts) = 0;
};
