// A single group daemon's broadcast layer in the test process, over the
// in-process messaging-library double: the layer started as at start-up, a
// domain formed, up-calls recorded, the daemon's time moved by hand and its
// trace written to a private log.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_prm.h"
#include "peergrpd/broadcast/wire/pb_wire_format.h"
#include "peergrpd/runtime/group_id.h"
#include "peergrpd/runtime/node_id.h"

class MGGroup;
class MGNodeInfo;

namespace pbtest {

class LayerTest : public ::testing::Test {
 public:
  void SetUp() override;
  void TearDown() override;

  // Starts the layer as node `myNode` in domain 1.1 with a name-server group of `nsMembers`.
  void StartLayer(int myNode, const std::vector<int>& nsMembers = {1, 2, 3});
  // A registered ordinary group with the members in order (the first leads).
  MGGroup* Group(const std::vector<int>& members, int number = 1);

  // A header of the group's domain and token.
  PBMessageHeader Hdr(MGGroup* g, EPBMessageType type, int seq, EPBAckFlag flag, int lwm = 0);
  // Delivers one message from node and lets the layer read it.
  void Receive(int node, const std::vector<std::uint8_t>& bytes);
  // A broadcast from node with the given number and flag, payload "p<seq>".
  void ReceiveBroadcast(MGGroup* g, int node, int seq, EPBAckFlag flag, int lwm = 0,
                        EPBMessageType type = kSupplicantBroadcast);

  // Moves the daemon's time on by ms and runs every job due by then.
  void Advance(unsigned int ms);
  // Runs the jobs due now.
  void RunJobs();
  // The trace log written so far.
  std::string Log() const;
  int LogCount(const std::string& needle) const;

  FakePrm& prm() { return FakePrm::Get(); }
  // Up-calls in order: "in G SRC SEQ", "sent G", "ack G", "nack G", "recovered G",
  // "potatoe N", "revived N".
  static std::vector<std::string> upcalls;
  std::string logDir;
  MGGroup* grovel = nullptr;
  MGGroup* ns = nullptr;
  std::vector<MGGroup*> groups;
};

}  // namespace pbtest
