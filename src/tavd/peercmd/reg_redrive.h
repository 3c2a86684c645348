// Registrations of this node's clients follow the nodes that serve their
// resources: when a node joins the peer domain again (its daemon is new and
// knows none of them), every registration that covers resources of that node
// sends them there again. Main thread.
#pragma once

#include <cstdint>

// Registrations of local clients in `domain` that cover resources of `node`
// are routed to it again; the number of registrations sent.
int cmdu_reg_to_new_nodes(int domain, std::uint16_t node);
