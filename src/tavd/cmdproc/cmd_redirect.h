// Local processing of targets whose instance is redirected to another node (a
// globalized class served there). Main thread.
#pragma once

#include <cstdint>

#include "tavd/rsrc/rsrc.h"

// A dynamic-attribute query's target (the class when the block is a class
// query): one answer of `slot` counted out here, then followed to `node`, or
// answered with that node (a peer's query), or answered not available here.
void cmdu_redirect_query_d_cmd(cmd_trkng_blk* ctb, std::uint16_t node, rsrc_handle_cb* rh, int slot, int hops);
// A registration's part for the target: followed to `node`, or an error event
// that names the node (a peer's registration), or one that it is not available.
void cmdu_redirect_reg_cmd(cmd_trkng_blk* ctb, std::uint16_t node, rsrc_handle_cb* rh);
// Whether the resource entry's instance is redirected to another node.
bool redirected_elsewhere(const rsrc_handle_cb* rh);
