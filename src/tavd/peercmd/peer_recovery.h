// When a peer node cannot be reached, what was sent to it still comes to an
// end for its client: the commands meant for the node are answered with the
// unreachable-node error (or the class-not-installed error when the node
// rejected them), registrations count the node out, and a block is freed when
// nothing more is owed. Main thread.
#pragma once

#include <cstdint>

#include "tavd/events/events.h"  // the class-not-installed error

struct send_msg_blk;

// Fails one send block (once); non-zero when its command was freed.
int pci_no_node_error(send_msg_blk* b, int unconfigured);
// The node's share answered with node errors (any class but a globalized one
// whose target can move); non-zero when the command was freed.
int pci_no_node_error_subdivided(send_msg_blk* b);
// Every open command of the domain's blocks that waits for the lost node.
void pci_peer_recovery(int domain, std::uint16_t node, int unconfigured);
// A fully delivered block of a command kind that expects no answer.
void pci_block_delivered(send_msg_blk* b);

// Error codes and messages given to clients.
inline constexpr std::uint32_t kErrNodeNotInCluster = 0x40007;
inline constexpr int kMsgNodeNotInCluster = 155;
