// The domain status listing of the controller request tavdomainstatus: for
// each domain this node takes part in (peer domain, management domain as its
// control point, management domain as a managed node) a heading and one line
// per node of the domain's table: two marks, the node id, number and name. The
// marks: S the local node; I, i, X or O by the entry's flags 0x1, 0x40, 0x100
// (none of them: O); R when the domain's peer messaging keeps an entry for the
// node, else A, in lower case when the entry's flag 0x10 is set. A managed
// node's line also names the peer domain the node reported, with + when it is
// up there and - when not, and the domain's answer count; ! marks a node the
// control point knows in no peer domain. With "ip", managed nodes show their
// first address in place of their name and every further address on a line
// of its own. Main thread.
#pragma once

#include <string>

// The listing (text "ip" or anything else).
std::string domain_status_listing(const char* text);
// Writes it to the requester (the callback the daemon registers for the request).
void d_domain_status(const char* text);
// Registers d_domain_status with the daemon.
void tavd_domain_status_register();
