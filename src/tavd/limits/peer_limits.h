// Each peer node's share of this daemon: how many event registrations it may
// hold here and how many match sets of its registrations by select string this
// node keeps for it. A peer's registrations carry the registrations of every
// client on its node, so one node's clients together must not crowd out the
// others; past a bound the request is refused with kErrPeerShareFull (the
// registering node reports it to its client as an error for this node).
// The refusal is the answer of a node where the resources are not available
// to that registration, error 0x40014 with 2610-426 naming the node: it is a
// code and text clients already know, and true for them (the node serves
// the registration nothing), where a code of this daemon's own would be one
// no client can read.
// Main thread.
//
// A node has the fixed bounds below; only tests move them, with the test
// settings "KZ_TAV_MAX_PEER_REGISTRATIONS" and "KZ_TAV_MAX_PEER_MATCH_SETS"
// (base/test_settings.h: a value out of range ends the start).
#pragma once

#include <cstddef>
#include <cstdint>

// The error of a request past a peer node's share, and its message (naming
// the node that refused).
inline constexpr std::uint32_t kErrPeerShareFull = 0x40014;
inline constexpr int kMsgPeerShareFull = 156;
// The select-and-monitor error kind that carries it between the nodes: that
// of a resource not available on the node, with no other node named.
inline constexpr std::uint32_t kSamiErrPeerShareFull = 4;

struct peer_limit_settings {
  std::size_t registrations = 16384;
  std::size_t match_sets = 1024;
};
// Read from the environment on first use.
const peer_limit_settings& peer_limits();
// Reads the settings again (tests in one process).
void peer_limits_reset_for_testing();
