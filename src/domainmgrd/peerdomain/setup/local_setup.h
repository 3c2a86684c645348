// A domain's directory tree on this node, "<var>/<domain id>" with its 21
// directories (registry, configuration, run, log, socket and lock
// directories of the subsystems), and on a member node the name link
// "<var>/<domain name>", the ACL stanzas, the domain list line and the node
// definition file "<tree>/cfg/nodedef.cfg" ("%d -------- -------- %s %s %d\n":
// node number, domain id, domain name, node number).
//
// The name and the id are checked first (they arrive from other nodes); an id
// that another domain of the list already uses is refused, so a set-up never
// wipes that domain. Directories are created with exactly their modes (the
// process's file-creation mask is never changed: other threads create files
// at the same time); entries are removed without a command interpreter and
// links are never followed. Failures raise norq_rmf::RMOperError naming the
// failed step; a failed set-up removes the tree and the link it made (the ACL
// stanzas and the domain list line stay). Runs on the calling request's
// thread under its locks.
#pragma once

#include <functional>
#include <string>

#include "platform/kz_cu/kz_types.h"

namespace dmg {

struct LocalSetupHooks {
  // The ACL file's domain stanzas (updateACLFile).
  std::function<void()> updateACL;
};

struct DomainDirEntry {
  const char* path;  // relative to the tree ("" the tree itself)
  unsigned mode;
};
extern const DomainDirEntry kDomainDirs[21];

// The node definition file's one line.
std::string nodedef_line(unsigned nodeNumber, const std::string& id, const std::string& name);

// Makes the tree (and, for a member, the link, ACL, list line and node
// definition file). Raises on failure after undoing the tree and the link.
void setupDomainLocal(unsigned member, const char* name, const kz_resource_handle_t& handle, unsigned nodeNumber,
                      const LocalSetupHooks& hooks);
// Removes the tree and the name link (never following the link).
void cleanupDomainTree(const char* name, const kz_resource_handle_t& handle);

}  // namespace dmg
