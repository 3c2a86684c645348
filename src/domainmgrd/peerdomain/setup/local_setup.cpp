/*
 * Builds a domain's directory tree under its id and, for a member node, ties the domain's name to
 * it with a link, a list line and the node definition file. setupDomainLocal checks the name, the
 * id and the domain list before it touches the disk; from then on one handler takes the tree and
 * the link back when a step throws. cleanupDomainTree removes the same two paths on request.
 */
#include "domainmgrd/peerdomain/setup/local_setup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "domainmgrd/base/dmg_paths.h"
#include "domainmgrd/base/file_utils.h"
#include "domainmgrd/base/names.h"
#include "domainmgrd/messages/dmg_messages.h"
#include "domainmgrd/peerdomain/setup/domain_files.h"
#include "domainmgrd/peerdomain/peer_domain_rcp.h"
#include "platform/norq_rmf/rm_errors.h"

namespace dmg {

// Walked from top to bottom by setupDomainLocal, so a parent stands above its children: "/log",
// then "/log/mc", then "/log/mc/ZEQ.DomainMgr". A new entry goes below its parent, and the size
// changes here and in the header.
const DomainDirEntry kDomainDirs[21] = {
    {"", 0755},
    {"/log", 0750},
    {"/log/mc", 0750},
    {"/log/mc/ZEQ.DomainMgr", 0750},
    {"/log/kzpulsar", 0750},
    {"/log/kzpeergrp", 0750},
    {"/cfg", 0755},
    {"/cfg/rmdefs", 0750},
    {"/run", 0750},
    {"/run/mc", 0750},
    {"/run/mc/ZEQ.DomainMgr", 0750},
    {"/run/kzpulsar", 0750},
    {"/run/kzpeergrp", 0750},
    {"/soc", 0755},
    {"/soc/mc", 0754},
    {"/soc/kzpeergrp", 0755},
    {"/soc/kzpulsar", 0750},
    {"/lck", 0750},
    {"/lck/mc", 0750},
    {"/registry", 0750},
    {"/registry/local_tree", 0750},
};

namespace {

constexpr const char* kFn = "PeerDomainRccp::setupDomainLocal";

// Another domain of the list that uses `id` under another name.
std::string domain_with_id(const std::string& id, const std::string& name) {
  std::string all;
  if (!read_small_file(domainfile(), kDomainListLimit, &all)) return "";
  std::istringstream in(all);
  for (std::string line; std::getline(in, line);) {
    std::istringstream w(line);
    std::string i, n;
    w >> i >> n;
    // The same id under the same name is no conflict, so a domain already listed can be set up
    // again.
    if (i == id && n != name && n != "IW") return n;
  }
  return "";
}

}  // namespace

std::string nodedef_line(unsigned nodeNumber, const std::string& id, const std::string& name) {
  char line[256];
  std::snprintf(line, sizeof line, "%u -------- -------- %s %s %u\n", nodeNumber, id.c_str(), name.c_str(), nodeNumber);
  return line;
}

void setupDomainLocal(unsigned member, const char* name, const kz_resource_handle_t& handle, unsigned nodeNumber,
                      const LocalSetupHooks& hooks) {
  std::string id = domain_id_of(handle);
  if (!is_valid_domain_name(name)) DMGException(kFn, __LINE__, __FILE__, 2, kMsgBadNameOrId, name ? name : "");
  if (!is_peer_domain_id(id.c_str())) DMGException(kFn, __LINE__, __FILE__, 2, kMsgBadNameOrId, id.c_str());
  std::string other = domain_with_id(id, name);
  if (!other.empty()) DMGException(kFn, __LINE__, __FILE__, 2, kMsgIdInUse, id.c_str(), other.c_str());
  std::string tree = var_path(id);
  std::string link = var_path(name);
  // Filled by lstat, which reports a link as a link: an old name link that points to a directory
  // passes the test and is replaced further down, while a real directory is refused.
  struct stat st;
  // A folder under the name (one of the node's own, another domain's tree)
  // is never removed for a name: the name is refused before anything is made.
  if (member && ::lstat(link.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) DMGException(kFn, __LINE__, __FILE__, 2, 7);
  // Turns true only after symlink succeeds, so the handler never unlinks an entry this call did
  // not make.
  bool made_link = false;
  try {
    for (const DomainDirEntry& d : kDomainDirs) mkdir_replace((tree + d.path).c_str(), d.mode, 1);
    if (member) {
      // A link or a file under the name is replaced; a directory (perhaps
      // another domain's tree) is never removed for a name.
      if (::unlink(link.c_str()) != 0 && errno != ENOENT)
        throw norq_rmf::RMOperError(kFn, __LINE__, __FILE__, "unlink", errno);
      if (::symlink(tree.c_str(), link.c_str()) != 0) throw norq_rmf::RMOperError(kFn, __LINE__, __FILE__, "symlink", errno);
      made_link = true;
      if (hooks.updateACL) hooks.updateACL();
      addDomainDefn(name, id.c_str());
      std::string path = tree + "/cfg/nodedef.cfg";
      // The mode given to open is reduced by the process's umask; the fchmod after it sets 0644
      // exactly. O_NOFOLLOW makes the open fail if nodedef.cfg is a link.
      int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (fd < 0) throw norq_rmf::RMOperError(kFn, __LINE__, __FILE__, "open(nodedef.cfg)", errno);
      ::fchmod(fd, 0644);
      std::string line = nodedef_line(nodeNumber, id, name);
      ssize_t w = ::write(fd, line.data(), line.size());
      // Taken before fdatasync and close can overwrite errno, and used only when write returned
      // -1. A short write or a failed fdatasync leaves w at zero or above and is reported as EIO.
      int e = errno;
      if (w != static_cast<ssize_t>(line.size()) || ::fdatasync(fd) != 0) {
        ::close(fd);
        throw norq_rmf::RMOperError(kFn, __LINE__, __FILE__, "write(nodedef.cfg)", w < 0 ? e : EIO);
      }
      ::close(fd);
    }
    ::sync();
  } catch (...) {
    remove_tree(tree.c_str());
    if (made_link) ::unlink(link.c_str());
    throw;
  }
}

void cleanupDomainTree(const char* name, const kz_resource_handle_t& handle) {
  // Each path has its own check, so a bad name does not keep the tree from being removed, and an
  // invalid id never becomes a path for remove_tree.
  std::string id = domain_id_of(handle);
  if (is_valid_domain_id(id.c_str())) remove_tree(var_path(id).c_str());
  if (is_valid_domain_name(name)) remove_link(var_path(name).c_str());
}

}  // namespace dmg
