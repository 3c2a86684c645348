// Registrations of this node's clients follow the nodes that serve their
// resources: when a node joins the peer domain (late, or again with a new
// daemon that knows none of them), the registrations that target it are
// extended to it: class registrations are sent to it, resource registrations
// send it the resources it serves, and registrations by select string whose
// node scope names it send it their match set. Main thread.
#pragma once

#include <cstdint>

// Registrations of local clients in `domain` extended to `node`; the number of
// registrations sent to it. In the management domain (1) a globalized class's
// registration with a tracking block reaches a member of a managed peer domain
// only through that domain's entry (with `flag`, the node joined as such, or
// when the entry's node is this one already), another node when its node list
// holds it; selections send their match set through the management domain's
// hook (reg_redo_hooks).
int cmdu_reg_to_new_nodes(int domain, std::uint16_t node, int flag = 0);
