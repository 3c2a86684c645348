// A partial unregistration that cannot reach the node serving its resources:
// that node never makes the final evaluation whose event tells the client the
// resources left, so this node tells it instead, naming the node. Main thread.
#pragma once

struct cmd_trkng_blk;
struct send_msg_blk;

// `punreg` is the partial unregistration block, `b` its failed send block.
// The number of events queued (0 when the registration or its client is gone).
int punreg_for_unreachable_node(cmd_trkng_blk* punreg, const send_msg_blk* b);
