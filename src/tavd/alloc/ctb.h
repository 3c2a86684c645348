// The command tracking block: one command, or one ordered command group, in
// progress. This layer allocates and frees it and keeps the fields every part
// uses; the routing and execution parts add their own fields below the mark.
// Main thread.
#pragma once

#include <cstdint>

#include "platform/kz_pmsg/kz_pmsg.h"

inline constexpr std::uint32_t kEyeCtb = 0x43544230;  // 'CTB0'

struct log_conn_cb;
struct node_list;
struct peer_domain_trkng_blk;
struct xmit_cb;

// Flag bits of ctb_flags used here.
enum : std::uint32_t {
  CTB_FROM_CLIENT = 0x1,
  CTB_CLASS = 0x8,
  CTB_SINGLE_NODE = 0x10,      // ctb_node holds the one target node
  CTB_LOCAL_AGAIN = 0x20,
  CTB_PRESTEP = 0x80,
  CTB_SUBDIVIDED = 0x2000,     // routed to nodes
  CTB_GLOBALIZED = 0x4000,     // routed to peer domains
  CTB_CANCELLED = 0x200000,
  CTB_NODE_NAMES = 0x10000000, // responses carry NodeNameList made from node ids
  CTB_SCOPE_LOCAL = 0x20000000,
  CTB_SCOPE_SR = 0x40000000,
  CTB_SCOPE_DM = 0x80000000,
  CTB_WORK_8 = 0x100,          // work still under way (the block must not be freed)
  CTB_WORK_12 = 0x1000,
  CTB_WORK_17 = 0x20000,
  CTB_ON_ROUTING_QUEUE = 0x800000,
  CTB_SCOPE_MASK = 0xE0000000,
};

// One command of the block: its code, the client's command id, the answers it
// still expects and its state (bit 1 part of an answer came, 2 answered by an
// error, 4 a record was sent).
struct ctb_slot {
  std::uint16_t slot_cmd_code;
  std::uint16_t slot_flags;
  std::uint32_t slot_cmd_id;
  std::int32_t slot_pending;
  std::uint32_t slot_word;
};

struct cmd_trkng_blk {
  std::uint32_t eye;
  cmd_trkng_blk* next;  // circular list of the owning session
  cmd_trkng_blk* prev;
  log_conn_cb* ctb_session;  // none once the session closed: answers are dropped
  std::uint16_t ctb_index;
  std::uint32_t ctb_seq;
  std::uint8_t* ctb_locale_info;  // copy of the client's locale record
  std::uint32_t ctb_locale_info_len;
  std::uint8_t* ctb_identity;     // copy of the client's identity record, or none
  std::uint32_t ctb_identity_len;
  kz_pmsg_locale_t ctb_locale;
  std::uint32_t ctb_flags;
  std::int32_t ctb_hops;
  std::int32_t ctb_origin;        // -1: no peer origin
  std::uint16_t ctb_routing_pending;
  std::uint8_t ctb_kind;
  std::uint8_t ctb_version;
  std::uint16_t ctb_nslots;
  std::int32_t ctb_rsp_pending;     // answers still expected for the whole block
  std::uint32_t ctb_peer_outstanding;  // messages to peers not yet answered
  ctb_slot* ctb_slots;
  // ---- fields of the routing and execution parts follow
  // The command's class and target, set by the formatters (freed through
  // ctb_free_parts when the block goes).
  std::uint16_t ctb_class;          // 0x1FFF: none
  std::uint16_t ctb_node;           // the one node with CTB_SINGLE_NODE
  node_list* ctb_nodes;             // the nodes otherwise, or none
  peer_domain_trkng_blk* ctb_ptb;   // the peer domains of a management-domain command
  xmit_cb* ctb_xcb;                 // the records the formatters wrote
  std::uint8_t ctb_req_dfl;         // lowest daemon function level the command needs
  void* ctb_local_list;             // local handle list; a definition query's class list
  void* ctb_remote_list;
  void* ctb_event_reg;              // the registration of an event command
  void* ctb_exec;                   // the execution layer's state of the block
};

// Frees what the parts above keep in a block (its target, records and lists);
// set by those parts, called by free_ctb_check.
extern void (*ctb_free_parts)(cmd_trkng_blk* ctb);

// A circular doubly linked list whose head lives in a session.
struct ctb_list {
  cmd_trkng_blk* head = nullptr;
};
void ctb_list_append(ctb_list* list, cmd_trkng_blk* ctb);
void ctb_list_remove(ctb_list* list, cmd_trkng_blk* ctb);

// A block for `commands` commands with copies of the locale record and the
// identity record (either may be absent), the session's scope bits; indexed
// and numbered. The locale is converted now (a failure is an assertion: the
// session's record was checked when it arrived).
cmd_trkng_blk* alloc_ctb(int commands, const std::uint8_t* locale_info, std::uint32_t locale_len,
                         const std::uint8_t* identity, std::uint32_t identity_len, std::uint32_t scope_bits);
// Frees the block unless routing elements, peer messages, answers or work (flag
// bits 8, 12, 17) are outstanding; 1 when it was freed. Unlinks it from its session.
int free_ctb_check(cmd_trkng_blk* ctb, ctb_list* session_list);
// Hop count the blocks start with (the peer-domain hop count).
extern std::int32_t ctb_default_hops;
