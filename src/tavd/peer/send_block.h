// Send message blocks ('SMB0'): one message to one peer node, cut into
// fragments with their headers, with what became of each fragment at the
// reliable-messaging library. A block of a command hangs in its tracking
// block's list until the command is answered or freed; responses and notices
// belong to no command. Named to the library and to peers by index and
// sequence number, never by pointer. Main thread.
#pragma once

#include <cstdint>
#include <vector>

#include "proto/tav_peer/peer_records.h"

struct cmd_trkng_blk;

inline constexpr std::uint32_t kEyeSmb = 0x534D4230;  // 'SMB0'

// Flag bits.
enum : std::uint16_t {
  SMB_DONE = 0x2,           // answered (or failed) for good
  SMB_PARTIAL = 0x4,        // some of the node's answers came
  SMB_REGISTRATION = 0x8,
  SMB_NOT_INSTALLED = 0x10, // the node rejected it: class not installed there
  SMB_REDIRECTED = 0x20,
  SMB_RESOURCES = 0x80,     // carries per-node handle records
  SMB_NODE_FAILED = 0x200,
  SMB_HELD_LEVEL = 0x400,   // held back: the node's function level is too low
  SMB_RESPONSE = 0x8000,    // a response or notice, not a command
};

struct send_msg_blk {
  std::uint32_t eye;
  std::uint16_t index;
  std::uint32_t seq;
  cmd_trkng_blk* ctb;        // the command, or none
  std::uint16_t flags;
  std::uint16_t node;
  int domain;
  std::uint8_t kind;         // peer message kind
  std::vector<tpeer::Bytes> frags;
  std::uint16_t acked;       // fragments delivered
  std::uint16_t failed;      // fragments that failed
  std::uint16_t at_library;  // fragments handed to the library and not settled
  bool sent;                 // cleared once the block has been failed
  bool orphan;               // freed while fragments were at the library
  bool queued;               // waiting on its node's queue for the send pass: no node has it yet
  std::vector<tpeer::HandleRecord> handles;  // the per-node handle records
  std::vector<bool> answered;                // per command: the node's last answer came
  // Management domain: the managed peer domain the node was chosen for and the
  // entry of the command's peer-domain tracking block (0xFFFF / -1: none).
  std::uint16_t pd_id = 0xFFFF;
  std::int32_t ptb_entry = -1;
};

// A new block of a command (or none) to `node` of `domain`, indexed and numbered.
send_msg_blk* alloc_smb(cmd_trkng_blk* ctb, int domain, std::uint16_t node, std::uint8_t kind, std::uint16_t flags);
// Frees it; a block whose fragments are still at the library is only detached
// from its command and freed when they settle.
void free_smb(send_msg_blk* b);
// Every block of a command.
std::vector<send_msg_blk*>& ctb_smbs(cmd_trkng_blk* ctb);
bool ctb_has_smbs(const cmd_trkng_blk* ctb);
void free_smbs(cmd_trkng_blk* ctb);
// Detaches the blocks from a command that goes (their answers are then dropped).
void detach_smbs(cmd_trkng_blk* ctb);
// The block of an index whose sequence number is still seq, or none.
send_msg_blk* smb_lookup(std::uint32_t index, std::uint32_t seq);
// The names a block's fragments carry.
tpeer::SendIds smb_ids(const send_msg_blk* b);
// One fragment of the block settled at the library; an orphan goes with its last.
void smb_fragment_settled(send_msg_blk* b);
// Blocks alive (tests and status).
std::size_t smb_count();
