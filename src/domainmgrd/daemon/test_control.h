// A control channel for the cluster tests of the daemon group, before the
// domain's life (online and offline sequences) exists to drive it: with the
// test setting "KZ_DMG_TEST_SOCKET" (never honoured in a set-user-id start)
// the daemon listens on that local socket, mode 0600, and takes one line at a
// time from a root client (the kernel's credentials are checked):
//
//   join <domain name> <seconds>   connect to the group daemon within the
//                                  limit, make the domain (a row of the
//                                  class's table) current and online, and
//                                  join the daemon group
//   propose <code> <waive> [<path>]  codes 2, 3, 11: <path>'s content as the
//                                  machines list (a replicated file) of an
//                                  update; other codes: the content as payload
//   critrsrc <0|1>                 the own node's critical-resource bit
//   tiebreaker <name>              the domain's OpQuorumTieBreaker, proposed
//                                  to the whole domain
//   state                          "leader <n> members <n,...> version <v>
//                                  nodes <n>:<hex>,..."
//   subscribe                      follow the host and adapter memberships
//   adapter <address>              "ok alive" when the adapter membership has it
//   leave                          leave the group
//
// Each line is answered with one line, "ok ..." or "error <message>". Lines
// are at most 8191 bytes; one client at a time; a client that sends nothing
// for 300 s is dropped.
#pragma once

namespace dmg {

// Starts the channel when the setting asks for it (a thread of its own).
void start_test_control();

}  // namespace dmg
