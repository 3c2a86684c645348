// A select string made on another node restricts its class's resources to
// those located at that node (the locator clause with the sending node's id):
// a command or match set that node sends here is for this node's resources,
// so the clause is made to name this node before the managers see it. Main thread.
#pragma once

#include <cstdint>

struct cmd_trkng_blk;

// Rewrites the locator clauses naming `sender_id` in the block's buffers (what
// the peer sent) to name this node; the number rewritten.
int localize_locator_clauses(cmd_trkng_blk* ctb, std::uint64_t sender_id);
