// The registry of domain ids the layer accepts, each with its table of
// registered groups indexed by group number (PBstatic.domainInfoList).
//
// The first entry is the current domain; the last is always the wildcard entry
// (node 0xFFFF, Nil incarnation) holding the grovel group; entries in between
// carry old ids during a take-over, with copies of the same group pointers.
// An entry owns its slot array, never the groups. Dispatch thread only.
#pragma once

#include "peergrpd/runtime/node_id.h"

class PBGroup;

struct PBGroupTable {
  PBGroup* group = nullptr;
};

struct PBDomainInfo {
  static constexpr int kInitialSlots = 16;

  PBDomainInfo(NodeId id, int slots);
  ~PBDomainInfo();
  PBDomainInfo(const PBDomainInfo&) = delete;
  PBDomainInfo& operator=(const PBDomainInfo&) = delete;

  // Grows the slot array to exactly `slots` entries, keeping the groups.
  void growTo(int slots);
  // The group registered under that number, or null.
  PBGroup* groupAt(unsigned int groupNum) const {
    return groupNum < static_cast<unsigned int>(numGroupEntries) ? groupTable[groupNum].group : nullptr;
  }

  PBDomainInfo* next = nullptr;
  NodeId domainID;
  int numGroupEntries;
  PBGroupTable* groupTable;
};
