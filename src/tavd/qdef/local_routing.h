// Routing of the command tracking blocks while the daemon has no routing, peer and
// resource-manager layers: definition queries are routed and answered here; every
// other block is checked against the ACLs and answered at once, with the access
// denial or with its manager not being available. The layers that come later
// replace it by registering their own routing. Main thread.
#pragma once

struct routing_elem;

void rtg_route_cmds_local(routing_elem* list);

// Error codes and messages of the answers.
inline constexpr unsigned kErrAccessDenied = 0x40010;
inline constexpr int kMsgAccessDenied = 135;
inline constexpr unsigned kErrRmUnavailable = 0x4000A;
inline constexpr int kMsgRmUnavailable = 132;
