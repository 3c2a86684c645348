// Definition queries: answered on the node where they arrive, from the loaded class
// definitions, with texts from each class's message catalog in the client's locale;
// no resource manager takes part. Main thread.
#pragma once

#include <cstdint>

struct cmd_trkng_blk;

// Builds the block's class list (every loaded class for class id 0x1FFF, else the
// one class): flags 1 when descriptions are wanted, 2 when they are wanted but no
// manager of this node serves the class (its node is then 0). Sets the block's
// outstanding responses to the number of entries. Returns the routing mask 1, or
// 0 when no class is left to answer for (the client was answered so).
int route_qdef(cmd_trkng_blk* ctb);

// The answers of a routed definition query block, by the code of its internal
// record (0x10, 0x11, 0x12, 0x14, 0x15, 0x16).
void query_qdef_rsrc_class(cmd_trkng_blk* ctb);
void query_qdef_pattr(cmd_trkng_blk* ctb);
void query_qdef_dattr(cmd_trkng_blk* ctb);
void query_qdef_sd(cmd_trkng_blk* ctb);
void query_qdef_vv(cmd_trkng_blk* ctb);
void query_qdef_action(cmd_trkng_blk* ctb);
// The query function of the block's internal record.
void query_qdef(cmd_trkng_blk* ctb);

// Error code and message of a class without a local manager.
inline constexpr std::uint32_t kErrNoDescriptions = 0x4000F;
inline constexpr int kMsgNoDescriptions = 131;
