// A node resource's start and stop: a start asks that node's domain manager
// to come online (remote StartNode, with this node's configuration version
// and addresses), a stop goes through the daemon group to the node it names.
#pragma once

namespace dmg {

void install_node_operations();

}  // namespace dmg
