// The receive handlers of the peer messages: commands from other nodes become
// tracking blocks of the sending node's peer session and are processed here as
// local commands; answers, select-and-monitor results and rejects of commands
// this daemon sent go back to the blocks that sent them. A message that does
// not fit what its kind promises is traced and dropped. Main thread.
#pragma once

#include <cstdint>

#include "proto/tav_peer/reassembly.h"

struct cmd_trkng_blk;
struct log_conn_cb;
struct send_msg_blk;

void rcv_command(log_conn_cb* s, tpeer::Message& m, std::uint8_t conversion);
// The kernel credentials of a peer's block as its node's daemon vouched for them
// (the identity it sent names its own node): only that node's root, uid 0.
bool peer_block_credentials(const cmd_trkng_blk* ctb, std::uint32_t* uid, std::uint32_t* gid);
void rcv_response(log_conn_cb* s, tpeer::Message& m, std::uint8_t conversion);
void rcv_sami_response(log_conn_cb* s, tpeer::Message& m, std::uint8_t conversion);
void rcv_reject_response(log_conn_cb* s, tpeer::Message& m, std::uint8_t conversion);

// Answers a peer's command with a reject (kinds that call for one) and frees it.
void reject_cmd(cmd_trkng_blk* ctb);

// One answer slot of a block: its last answer from a node came.
void peer_slot_answered(cmd_trkng_blk* ctb, int slot);
// Frees a block that expects nothing more; true when it went.
bool peer_block_done(cmd_trkng_blk* ctb);
