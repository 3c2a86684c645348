// The client identity a manager command group carries (the record of
// proto/rm_stream/client_identity.h): the network identity the ACL check
// matched for the block, and for a local session the uid and gid the kernel
// gives for the client's socket (SO_PEERCRED). A block without an identity
// (the daemon's own) gets none. Main thread.
//
// A block from a peer node's daemon (its session has no socket) carries the
// identity that daemon sent with it, marked as coming from a peer; the uid and
// gid stay unknown unless the peer path supplies them through
// rm_peer_credentials.
#pragma once

#include <cstdint>
#include <vector>

struct cmd_trkng_blk;

// The record for the block's manager command group, empty for none.
std::vector<std::uint8_t> rm_client_identity_record(const cmd_trkng_blk* ctb);

// Set by the peer path: the kernel credentials of a peer block's client as its
// node's daemon took them; false when it has none. Unset: none.
extern bool (*rm_peer_credentials)(const cmd_trkng_blk* ctb, std::uint32_t* uid, std::uint32_t* gid);
