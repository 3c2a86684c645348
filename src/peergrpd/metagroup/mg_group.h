// The daemon's record of one metagroup: the broadcast layer's group record
// (PBGroup: identity, member list, broadcast state) and the blocks of the
// layers above it: the metagroup layer (insertion and deletion lists, protocol
// state, MGData), the name server (NsMGGroup derives from this) and the group
// layer (supData). Every record the daemon makes is an MGGroup, so a PBGroup
// handed up by the broadcast layer is one (MGGroup::Of).
//
// Reference counted as PBGroup. Dispatch thread only.
#pragma once

#include <cstdint>

#include "peergrpd/broadcast/group/pb_group.h"
#include "peergrpd/metagroup/mg_layer.h"
#include "peergrpd/metagroup/mg_node_id_list.h"

class SGroup;
class TraceStream;

enum EProtocolType : std::uint32_t {
  noProtocol = 0,
  supplicantProtocol = 1,
  metagroupProtocol = 2,
  insertP1 = 3,
  kAckedDelete = 4,
  supplicantAckedProtocol = 5,
};

class MGGroup : public PBGroup {
 public:
  // Copies the name; enters the record into the list of all records.
  explicit MGGroup(const char* name);

  // The metagroup record behind a broadcast layer's group record (null stays null).
  static MGGroup* Of(PBGroup* group) { return static_cast<MGGroup*>(group); }

  // The live record with that serial, or null.
  static MGGroup* FromSerial(std::uint64_t serial) { return Of(PBGroup::FromSerial(serial)); }

  // Over all records (the list of all records).
  static void initialize();
  static MGGroup* initIteration() { return Of(PBGroup::initIteration()); }
  static MGGroup* iterateNext() { return Of(PBGroup::iterateNext()); }
  static MGGroup* lookup(const char* name);
  static int numberOfGroups();

  // One line per record at level 0x10.
  static void DisplayAll();

  bool awaitingDeleteDone() const override { return MGData.awaitingDeleteDone; }

  SGroup* supData = nullptr;
  MGLayer MGData;

  // Metagroup layer.
  MGNodeIdList insertionList;
  MGNodeIdList deletionList;
  EProtocolType protocolInProgress = noProtocol;

 protected:
  ~MGGroup() override;
  // The group layer's own report of the members not heard from.
  void nodesNotVotedDisplayed() override;
};

TraceStream& operator<<(TraceStream& ts, EProtocolType p);
