// The domain list files under the configuration directory: "clusters" (one
// line "<identifier> <name>" per domain the node knows, the node's own "IW"
// line included), "current_cluster" (the domain the daemons run in) and
// "default_cluster" (the domain the node is to be online in); the one-line
// files hold an identifier and a newline, "IW" when none.
//
// Every file is replaced whole through a temporary file and a rename, so a
// reader of another program never sees half of one. Identifiers and names
// read from the list are checked before they name a path; a line whose
// identifier or name is not a safe file name is left alone. Errors raise
// norq_rmf::RMOperError (the failing call, errno), norq_rmf::RMInternalError
// (message 9: the list is 4096 bytes or more) or the domain manager's error
// 22 with message 42 (a malformed line). Any thread; no lock.
#pragma once

#include <functional>
#include <string>

namespace dmg {

inline constexpr std::size_t kDomainListLimit = 4096;

std::string domainfile();     // <cfg>/clusters
std::string curdomainfile();  // <cfg>/current_cluster
std::string defdomainfile();  // <cfg>/default_cluster

// Replaces a one-line file with `value` and a newline ("IW" when empty).
void changeDomainFile(const std::string& path, const char* value);
// The first word of a one-line file (at most 256 bytes are read).
std::string readDomainFile(const std::string& path);
// The identifier of the list's "IW" line, "" when there is none.
std::string findIWDomainId();
// Removes every peer-domain line whose name `defined` does not know (and the
// one of `domainId` when given), with its tree and name link under the
// node's tree; resets both one-line files to `iwId` when they named a removed
// domain.
void cleanupDomainDefn(const char* domainId, const std::function<bool(const std::string& name)>& defined,
                       const std::string& iwId);
// True when the list holds a definition of another kind of cluster.
bool checkForForeignDomainDefn();
// Adds "<id> <name>", replacing an identical earlier line.
void addDomainDefn(const char* name, const char* domainId);

}  // namespace dmg
