// A node that new peer-domain tables no longer hold (it is down: the tables
// refuse to drop a node that is up or still recovering). Its resources leave
// every registration, each reported to its client as gone, naming the node;
// the commands and blocks still meant for it come to an end as for a node
// that was removed from the configuration; its peer session closes and its
// link is forgotten, so that a node given its number later starts afresh.
// Called while the old table is still installed (the node's name is known).
// Main thread.
#pragma once

#include <cstdint>

void pd_node_removed(int domain, std::uint16_t node, std::uint64_t node_id);

// Sets the tables' hook; a hook set before for other domains keeps them.
void pd_node_removed_register();
