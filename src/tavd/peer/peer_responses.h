// The answers a peer session collects go back to the asking daemon as response
// messages: each record framed with its routing trailer (which command of which
// send block it answers, whether it is the node's last), packed into kind-2
// fragments of one send block. Main thread.
#pragma once

#include <cstdint>

struct cmd_trkng_blk;
struct log_conn_cb;

// Where a command from a peer came from: the asking daemon's send block.
struct peer_origin {
  std::uint32_t smb_index = 0;
  std::uint32_t smb_seq = 0;
  int domain = 0;
  std::uint16_t node = 0;
};
void set_peer_origin(cmd_trkng_blk* ctb, const peer_origin& o);
const peer_origin* get_peer_origin(const cmd_trkng_blk* ctb);
void forget_peer_origin(const cmd_trkng_blk* ctb);

// A response record was made for command `index` of a peer's block (hook of the
// response builders): its trailer is known from the block's origin.
void peer_note_record(cmd_trkng_blk* ctb, int index, std::uint8_t* record);
// The record (noted above) tells the asking daemon that the node of `node_id`
// serves the target: its trailer carries the redirect mark and that node.
void peer_mark_redirected(cmd_trkng_blk* ctb, std::uint8_t* record, std::uint64_t node_id);
// The record's trailer names the node of `node_id`; the asking daemon is not
// sent there.
void peer_carry_node_id(cmd_trkng_blk* ctb, std::uint8_t* record, std::uint64_t node_id);

// The node a peer session stands for.
void note_peer_session(const log_conn_cb* s, int domain, std::uint16_t node);
void forget_peer_session(const log_conn_cb* s);
bool peer_session_node(const log_conn_cb* s, int* domain, std::uint16_t* node);

// Packs the session's completed response groups into a response message.
void pci_packet_rsp(log_conn_cb* s);
