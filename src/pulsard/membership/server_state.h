// Per-network protocol state of the topology daemon (server_state) and the table of
// the 48 network offsets (server_state_group).
//
// One record holds everything the adapter membership protocol knows about one
// network: the local adapter, the other nodes' adapters, the current and the proposed
// group, ring neighbours, every deadline (a start time on the monotonic clock, or
// "never": seconds 0x7FFFFFFF) with its interval, retry limits and counters, and the
// progress records of the three-phase commit. Records are large and never copied:
// the table moves them by pointer. The engine's main thread alone reads and writes
// them; no lock.
#pragma once

#include <sys/time.h>
#include <sys/types.h>

#include <cstdint>
#include <list>

#include "proto/hb_client/client_kinds.h"
#include "pulsard/membership/ccst_node.h"
#include "pulsard/membership/grace_request.h"
#include "hb_common/types/adapter_id.h"
#include "hb_common/types/config_array.h"
#include "hb_common/types/gsid_array.h"
#include "hb_common/types/hb_basic_types.h"
#include "pulsard/protocol/intervals.h"
#include "pulsard/protocol/protocol_version.h"
#include "hb_common/util/hash_table.h"
#include "hb_common/util/timer.h"

inline constexpr int kMaxOffsets = 48;  // network offsets 0..47

enum NetmonStatus : int { NMS_UNSET = 0, NMS_UP = 1, NMS_DOWN = 2 };


// Why initialize_state runs; tested as bits.
enum InitReason : int { Init = 1, ReEnabled = 2, Dissolve = 4 };

// One member's progress in a protocol round.
struct rec_struct {
  GSid_t id;
  int noacked;   // a refusal arrived
  int acked;     // an agreement arrived (or the member is the leader itself)
  int num_sent;  // sends to this member, the first included
};

// Adapter event codes of the notifications to local clients (Hb_Death,
// Hb_Join, Hb_New_Group), as the client protocol numbers them.
using Hb_Adapter_Event = Hb_Events;

// The received-packet queue entry of a packet this node sent to one of its own
// adapters (local delivery).
struct queued_packet;

struct server_state : offset_timing {
  version CurrentVersion;
  version PreviousVersion;

  // Identity of the local adapter and the configured adapters.
  ccst_node myself;
  node_array all_nodes;
  H_table_str* adapterByAddr;   // ccst_node*, by current and by defined address
  H_table_str* adapterByNode;   // ccst_node*, by node number
  H_table_str* pingListByAddr;  // GSid_t* into proclaim_list / service_list
  int enable_config;
  config_array my_config;
  config_array my_new_config;
  GSid_t my_id;
  GSgid_t my_gid;
  GSid_t my_neighbor[2];  // by Direction_t
  GSid_t my_leader;
  GSid_t my_crown_prince;

  // Adapter facts and health.
  int received_messages;
  int last_ping;
  pid_t libnetmon_util_pid;
  int disable_ping;
  Hb_Group_Status my_gstatus;
  int missing_heartbeats[2];
  GSid_array my_group;
  Direction_t hb_direction;
  Hb_Boolean broadcast_capable;
  Hb_Boolean broadcast_supported;
  std::uint32_t subnet_mask;     // network order, as the interface gives it
  std::uint32_t broadcast_mask;  // its complement
  std::uint32_t mtu_size;
  unsigned maskbits;             // host bits of the subnet mask
  int nonIpFlag;
  Hb_Boolean adapter_not_configured;
  Hb_Boolean is_adapter_down;
  Hb_Boolean is_adapter_quiesced;

  // Proclaiming.
  GSid_array proclaim_list;
  GSid_array service_list;
  H_table_str* origLocalProcTbl;
  H_table_str* origNonLocalProcTbl;
  H_table_str* localProcTbl;
  H_table_str* nonLocalProcTbl;
  int proclaim_cycle;

  // Deadlines.
  timeval Thbeat_send[2];
  timeval Thbeat_rcv[2];
  timeval Tunstable;
  timeval Tunstable_saved;
  timeval Tstable;
  timeval TifUnstableSetNCT;
  timeval Tjoin;
  timeval Tjoin_batch;
  timeval Tptcack;
  timeval Tcommitack;
  timeval Tcommitbroadcastack;
  timeval Tcommit;
  timeval Tproclaim;
  timeval Tnodeconnectivity;
  timeval Tgroupconnectivity;
  timeval Tgrace_request[2];
  timeval Tgrace[2];
  timeval Treach_grace;
  timeval Tgrace_resend;
  timeval Tping;
  timeval Tnetmon;
  timeval Tadapterconfiguration;
  timeval Tunstable_quarantine;
  timeval TnonIPconnected;
  // Intervals not derived from T (the others are in offset_timing).
  timeval Treach_grace_interval;
  timeval Tgrace_resend_interval;

  // Protocol progress.
  timer_id_t death_in_family_timer_id;
  int death_in_family_retry_cnt;
  std::uint32_t node_connectivity_sn;
  std::uint32_t group_connectivity_sn;
  unsigned waiting : 1;
  unsigned i_am_the_leader : 1;
  unsigned leader_died : 1;
  unsigned re_initialize : 1;
  unsigned changed : 1;
  unsigned committing_client : 1;
  unsigned committing_leader : 1;
  unsigned just_committed : 1;
  GSid_t waiting_GSid;
  GSgid_t waiting_GSgid;
  GSid_array last_group;
  int acks_sent;
  queued_packet* receive_queue_head;  // local deliveries, oldest first
  queued_packet* receive_queue_tail;
  int numberOfInserts;                // packets in the receive queue
  std::list<GraceReq> graceList;      // clients' adapter grace requests, newest first
  rec_struct ptc_rec[kMaxGroupMembers];
  int ptc_num_sent;
  int ptc_num_recvd;
  rec_struct commit_rec[kMaxGroupMembers];
  int commit_num_sent;
  int commit_num_recvd;
  version CommitVersion;
  timeval grace_interval_saved;
  GSid_array commit_broadcast_group;
  GSid_t commit_broadcast_leader_id;
  GSgid_t commit_broadcast_leader_gid;
  Hb_Group_Status commit_broadcast_leader_gstatus;
  rec_struct commit_broadcast_rec[kMaxGroupMembers];
  int commit_broadcast_num_sent;
  int commit_broadcast_num_recvd;
  version CommitBcastVersion;
  GSid_array my_new_group;
  GSid_t my_new_id;
  GSgid_t my_new_gid;
  version NewVersion;
  GSid_array last_stable_group;
  version forwardVersion;

  // Refresh bookkeeping.
  int in_use;
  int must_resort;
  int must_initialize;
  int must_issue_local_join;
  int must_init_self_up;
  int i_am_new_leader;
  int saved_adapter_force_disable;
  int saved_adapter_control;
  int saved_adapter_enabled;
  int saved_send_receive_enabled;
  int saved_broadcast_enabled;

  // Adapter watch.
  NetmonStatus lastNetmonStatus;
  std::uint32_t adapter_configuration_serial_number;
  int adapter_maybe_down;
  unsigned incoming_bcasts_cnt;
  unsigned incoming_unicasts_cnt;
  int was_up_before_simulate_death;
  int adapter_quiesce_grace_period_cnt;

  // Commit fragments: the reassembly belongs to the fragment code; only its timer
  // id lives here so that protocol starts can cancel it.
  timer_id_t commit_fragment_ack_timer_id;

  GSgid_t dissolved_gid;
  Hb_Adapter_state adapter_state;
};

// Offsets moved by a refresh; a list ends with from_offset -1.
struct server_state_offset_pair {
  int from_offset;
  int to_offset;
};

// The table of per-network records. An offset that is not allocated reads as the
// shared placeholder record ("not in use"). The table owns every record.
class server_state_group {
 public:
  // Called once per engine; the placeholder is allocated zero-filled.
  server_state_group();
  ~server_state_group();
  server_state_group(const server_state_group&) = delete;
  server_state_group& operator=(const server_state_group&) = delete;

  // The record of offset 0..47 (the placeholder when it is not allocated); no range
  // check beyond a fatal stop for an offset outside 0..47.
  server_state& operator[](int offset);
  const server_state& operator[](int offset) const;

  // A fresh record with room for num_adapters other adapters; the offset must point
  // at the placeholder (fatal stop otherwise). The caller sets in_use and the identity.
  void allocate_entry(int offset, int num_adapters);
  // Releases the offset's record; it must have one (fatal stop otherwise). Packets
  // still in its receive queue are freed.
  void deallocate_entry(int offset);
  bool is_entry_allocated(int offset) const;
  // Moves records between offsets (a refresh renumbering networks); swaps and
  // rotations work in one call. Misuse is a fatal stop.
  void offset_move(const server_state_offset_pair* pairs);

  // Helpers of allocate and deallocate; init_entry works on a zero-filled record.
  static void init_entry(server_state* record, int num_adapters);
  void deinit_entry(int offset);

  // Installed by the engine so that releasing a record also cancels its timers.
  void set_timer_list(Timer* timers) { timers_ = timers; }

 private:
  int is_initialized = 0;
  server_state* am_group_dummy = nullptr;
  server_state* am_group_ptr[kMaxOffsets] = {};
  Timer* timers_ = nullptr;
};

// Releases every packet of the record's receive queue.
void free_receive_queue(server_state& s);
