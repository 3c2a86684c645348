// The files on each node that follow the domain's nodes, made again after a
// committed change of the nodes or interfaces: the node tables of the
// monitoring and group daemons' reliable messaging, the trusted host list entries
// of the current domain's nodes (each node's first name and interface
// addresses with its key) and the security node file over every domain
// defined here. Runs on the thread that committed, under the locks of the
// commit; a failure is traced and the files stay as they were.
#pragma once

#include "platform/norq_rmf2v/rm_verupd.h"

namespace dmg {

class PeerDomainRcp;

// The security node file from every domain this node knows.
void genDomainSecNodeFile();

// After a commit of the current domain: the security node file, and with
// `nodesChanged` the node tables and trusted host list too. Raises when one
// cannot be written.
void nodeFilesAfterCommit(bool nodesChanged = true);
// The node class's commits tell which nodes' trusted host list entries
// nodeFilesAfterCommit enters.
void install_node_files();

}  // namespace dmg
