// Guards whom a node's information change is taken from: only the node
// itself, as the kernel or a vouching peer daemon names root there, or as
// host authentication names a host of the domain; never a user's claim.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "domainmgrd/change/caller_identity.h"

namespace {

using namespace dmg;

// Runs a table of caller identities through identityNodeId, with 0x5d01 as the local node and a
// domain of two nodes with one address each. The flags pick the evidence. With the kernel flag the
// uid must be 0, and the node is the local one, unless the peer flag is set too and the id in the
// network text counts. Without flags, the host after root@ must match a node's name, node name or
// address. An expected 0 means the caller acts for no node.
TEST(NodeInfoUpdate, ACallerActsOnlyForItsOwnNode) {
  std::vector<NodeInfo> nodes(2);
  nodes[0].nodeId = 0x5d01;
  nodes[0].name = "node1";
  nodes[0].nodeNames = {"node1.example"};
  nodes[1].nodeId = 0x5d02;
  nodes[1].name = "node2";
  std::vector<NetIfInfo> ifs(2);
  ifs[0].nodeId = 0x5d01;
  ifs[0].ipAddr = "10.0.0.1";
  ifs[1].nodeId = 0x5d02;
  ifs[1].ipAddr = "10.0.0.2";
  // Both are constants so that kernel | peer, which is an int, can still be braced into the
  // uint16_t flags field without a narrowing error.
  const std::uint16_t kernel = rmp::kIdentityKernelCreds, peer = rmp::kIdentityFromPeer;
  struct Case {
    const char* what;
    std::uint16_t flags;
    std::uint32_t uid;
    const char* network;
    std::uint64_t expect;
  } cases[] = {
      {"root here", kernel, 0, "root@0x0000000000005d01", 0x5d01},
      {"a user here", kernel, 1000, "joe@0x0000000000005d01", 0},
      {"root here claiming another node", kernel, 0, "root@0x0000000000005d02", 0x5d01},
      {"a peer's root", kernel | peer, 0, "root@0x0000000000005d02", 0x5d02},
      {"a peer's user", kernel | peer, 1000, "root@0x0000000000005d02", 0},
      {"a peer naming a node outside the domain", kernel | peer, 0, "root@0x0000000000005d09", 0},
      {"an unvouched peer", peer, 0, "root@0x0000000000005d02", 0},
      {"a node id without a peer", 0, rmp::kNoId, "root@0x0000000000005d02", 0},
      {"an authenticated host by name", 0, rmp::kNoId, "root@NODE2", 0x5d02},
      {"an authenticated host by node name", 0, rmp::kNoId, "root@node1.example", 0x5d01},
      {"an authenticated host by address", 0, rmp::kNoId, "root@10.0.0.2", 0x5d02},
      {"a user of a host", 0, rmp::kNoId, "joe@node2", 0},
      {"a host outside the domain", 0, rmp::kNoId, "root@node9", 0},
      {"no user", 0, rmp::kNoId, "node2", 0},
  };
  for (const Case& c : cases) {
    rmp::ClientIdentity id;
    id.flags = c.flags;
    id.uid = c.uid;
    id.network = c.network;
    EXPECT_EQ(identityNodeId(id, 0x5d01, nodes, ifs), c.expect) << c.what;
  }
}

}  // namespace
