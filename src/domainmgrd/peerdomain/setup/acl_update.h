// Makes sure the monitoring daemon's ACL file "<cfg>/kztav.acls" lets the
// domain managers of a domain's nodes reach each other's "ZEQ.PeerDomain"
// class: a "ZEQ.PeerDomain" stanza with "none:root" and "none:any_root" (type
// C, rw) and a "DEFAULT" stanza with "none:root". A file that has them is left
// alone; otherwise it is rewritten through "<cfg>/kztav.acls.new" and a
// rename (from the installed template when there is no file yet) and the
// monitoring daemon is refreshed. Every writer of the file holds the lock
// file "<var>/lck/kztav.acls.lock" (fcntl write lock, 16 tries 200 ms apart).
// Failures raise norq_rmf::RMOperError naming the failed operation; the file
// itself is only ever replaced whole.
#pragma once

#include <functional>
#include <string>

namespace dmg {

std::string acl_file();
std::string acl_template();
std::string acl_lock_file();

// `refresh` runs after a rewrite (the monitoring daemon's refresh).
void updateACLFile(const std::function<void()>& refresh);

}  // namespace dmg
