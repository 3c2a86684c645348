// Registrations of this node's clients follow the nodes that serve their
// resources: when a node joins the peer domain (late, or again with a new
// daemon that knows none of them), the registrations that target it are
// extended to it: class registrations are sent to it, resource registrations
// send it the resources it serves, and registrations by select string whose
// node scope names it send it their match set. Main thread.
#pragma once

#include <cstdint>

// Registrations of local clients in `domain` (0 the peer domain; the
// management domain extends nothing yet) extended to `node`; `flag` is the
// management domain's "managed peer-domain node" mark. The number of
// registrations sent to it.
int cmdu_reg_to_new_nodes(int domain, std::uint16_t node, int flag = 0);
