// Command group dispatch: every command group of an established session is checked
// against the command table and validated command by command; wrong commands are
// answered at once, correct ones formatted into command tracking blocks and queued
// for routing. Also the command buffers of tracking blocks, the daemon-made response
// records and the answers of whole blocks by error. Main thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/kz_cu/kz_types.h"

struct log_conn_cb;
struct cmd_trkng_blk;
struct xmit_cb;
struct ctb_list;

// Takes the group (daemon order; frees it). 0, or -1 when the connection must close:
// an unknown code, a code word with other flag bits, a command its version may not
// send, a command outside an ordered group's set, or a record that does not hold
// the fields and arrays its command announces.
int mcp_process_client_cmds(log_conn_cb* s, std::uint8_t* group, std::size_t length);
// The session list a block hangs on (event registrations or the others), or none
// once the block lost its session.
ctb_list* ctb_session_list(cmd_trkng_blk* ctb);
// Detaches every tracking block of a closing session; answers for them are dropped.
void mcp_ignore_rsps(log_conn_cb* s);

// A command buffer of `size` bytes in the block's command transmit block (made on
// first use with slot_count + 2 slots; slot 0 is kept for a header).
std::uint8_t* mcp_get_next_cmd_buf(cmd_trkng_blk* ctb, std::uint32_t size, std::uint32_t slot_count);
// A buffer of `size` bytes for the next message of the block's multi-command
// transmit block (kind 1, reusable; one message per slot, the first in slot 0),
// made on first use with `slot_count` slots (128 when 0); without a fixed count
// it grows by 128 slots when full, with one running out is an assertion.
std::uint8_t* mcp_get_next_mcmd_buf(cmd_trkng_blk* owner, std::uint32_t size, std::uint32_t slot_count);
// The header of the block's command group to a resource manager (kind 4).
void mcp_make_cmd_grp_pkt_hdr(cmd_trkng_blk* ctb);

// A daemon-made response record for command `index` of the block in its session's
// open group: base size (a multiple of 8, the fixed part zeroed), the error and its
// detail; the record (null when the block lost its session). `responses` is a hint of
// the records still to come.
// `ffdc`: the first-failure id of the error (empty: none).
std::uint8_t* mcprsp_d_common(cmd_trkng_blk* ctb, int index, int responses, std::uint32_t base_size,
                              std::uint32_t error, const std::vector<std::uint8_t>& ced, std::uint32_t code_word,
                              const std::string& ffdc = {});

// Told of every record made for a peer's block (the peer layer routes it back).
extern void (*mcprsp_peer_record)(cmd_trkng_blk* ctb, int index, std::uint8_t* record);

// Answers every command of a block with `error` and its detail, through the rows'
// class-level builders (or a plain record where a row has none), each record marked
// last. Used where no processing part takes a block.
void answer_block_error(cmd_trkng_blk* ctb, std::uint32_t error, const std::vector<std::uint8_t>& ced);

// The resource handle a handle command of a block names (kept for the execution part
// that assigns handles; set by the formatters through this hook).
extern void (*fmt_assign_handle)(cmd_trkng_blk* ctb, const kz_resource_handle_t& handle);
// The handles recorded by the default hook, for tests and the stand-in routing.
const std::vector<kz_resource_handle_t>* ctb_handles(const cmd_trkng_blk* ctb);
// The resource command `slot` of a block names, when each command of the block
// names one (online, offline and reset do); none otherwise.
const kz_resource_handle_t* ctb_slot_handle(const cmd_trkng_blk* ctb, int slot);
// Frees what the command layer keeps in a block (ctb_free_parts).
void cmd_free_ctb_parts(cmd_trkng_blk* ctb);
