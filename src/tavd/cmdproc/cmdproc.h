// Local command processing: the tracking blocks routing hands to this node are
// dispatched by kind; commands a manager answers reach the manager that owns the
// class (access check, the class and its resources bound first, the manager
// started when it does not run), the kinds the daemon answers itself go to their
// steps (event registrations, select-and-monitor, queries of dynamic attributes,
// definition queries, handle validation). Also the commands the daemon makes for
// itself (binds, enumerations, monitor starts and stops, caching requests, match
// sets, partial unregistrations), the answers of a block counted down until it is
// complete, and the error answers when a manager is gone, access is denied or a
// resource is gone. Main thread.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/kz_cu/kz_types.h"
#include "proto/rm_stream/values.h"
#include "tavd/rsrc/rsrc.h"

#include <string>

struct routing_elem;
struct rsrc_class_ctrl;
struct rsrc_mgr_ctrl;
struct sami_record;
struct punreg_rsrc;

// ---- dispatch and the manager's queues
void cmd_process_cmds(routing_elem* list);
void cmd_send_to_RCCP(routing_elem* e);
void cmd_send_to_RCP(routing_elem* e);
// After the class's bind (or the loss of its manager): the waiting class and
// resource commands go on (or fail).
void cmd_send_pending_to_RCCP(rsrc_class_ctrl* cls);
void cmd_send_pending_to_RCP(rsrc_class_ctrl* cls);
void cmd_send_stalled_to_RCP(rsrc_mgr_ctrl* rm);
// Drops a routing element of a block.
void drop_element(routing_elem* e);
// Frees the block when nothing refers to it any more; 1 when freed.
int free_block(cmd_trkng_blk* ctb);
// Puts a block on the routing queue for local processing.
void queue_local(cmd_trkng_blk* ctb);

// ---- commands the daemon makes
// An internal command of the class (kind 4), on behalf of `parent` (or none), with
// one command buffer of `size` bytes; one answer expected; queued for routing.
cmd_trkng_blk* cmdu_make_common_cmd(rsrc_class_ctrl* cls, cmd_trkng_blk* parent, std::uint32_t size,
                                    std::uint8_t** buf, std::uint16_t slot_code = 0);
// Puts a kind 4 or 5 block's command on its manager's send queue.
void cmdu_complete_direct_cmd(cmd_trkng_blk* ctb, rsrc_class_ctrl* cls);
void cmdu_start_stop_monitor(bool start, rsrc_class_ctrl* cls, var_inst* chain, int count, cmd_trkng_blk* owner);
void cmdu_enable_disable_pattr_notify(bool enable, cmd_trkng_blk** block, rsrc_class_ctrl* cls, rsrc_inst* ri,
                                      const std::vector<std::int32_t>& ids);
void cmdu_start_monitor_match_set(rsrc_class_ctrl* cls, sami_record* rec);
void cmdu_stop_monitor_match_set(rsrc_class_ctrl* cls, sami_record* rec);
// Resources that left a registration: those of this node (or of no node known)
// end here, the others on the node that serves them.
void cmdu_make_punreg_cmd(cmd_trkng_blk* reg_ctb, const std::vector<punreg_rsrc>& resources, std::uint32_t reason);
void cmdu_make_runreg_cmd(cmd_trkng_blk* reg_ctb);
// Set by the peer layer: unregisters resources of other nodes (each on the node
// given with it) that left a local client's registration.
extern void (*cmdu_punreg_to_peers)(cmd_trkng_blk* reg_ctb, const std::vector<punreg_rsrc>& resources,
                                    std::uint32_t reason);
// Set by the peer layer: ends a registration on the other nodes it was sent to.
extern void (*cmdu_runreg_to_peers)(cmd_trkng_blk* reg_ctb);
void cmdu_make_sami_cmd(cmd_trkng_blk* reg_ctb, bool has_select);
// The select-and-monitor block of a registration (its end without a select
// string), not yet queued anywhere: its one local answer is counted. With
// `replace`, a node that still keeps the registration's match set replaces it.
cmd_trkng_blk* cmdu_build_sami_block(cmd_trkng_blk* reg_ctb, bool has_select, bool replace);
// Resources the manager reported undefined: registrations drop them.
void cmdu_undefine_not(rsrc_class_ctrl* cls, const std::vector<kz_resource_handle_t>& handles);
// The class's gone entries go on its no-good list (their release every 2 seconds).
void enqueue_ng_rh(rsrc_class_ctrl* cls, rsrc_handle_cb* rh);
void cmdu_garbage_collect_rh(std::uintptr_t, std::uintptr_t);

// ---- answers
// One answer of a block's command `slot` is complete (reason 2: by an error);
// the block is freed when it expects nothing more.
void tavu_compl_rccp_rcp_rsp(int reason, cmd_trkng_blk* ctb, int slot, rhcl_entry* entry);
// Whether a record for `slot` that completes `answers` of its expected answers is
// the slot's final one.
bool slot_final(const cmd_trkng_blk* ctb, int slot, int answers = 1);
void cmdu_rm_gone_rsp(cmd_trkng_blk* ctb, rsrc_mgr_ctrl* rm, bool after_send);
void cmdu_rm_gone_irsp(cmd_trkng_blk* ctb, rsrc_mgr_ctrl* rm, bool after_send);
void cmdu_no_access_rsp(cmd_trkng_blk* ctb);
void cmdu_no_access_irsp(cmd_trkng_blk* ctb);
void cmdu_return_rh_errors(cmd_trkng_blk* ctb);
void cmdu_proc_rh_errors(cmd_trkng_blk* ctb);
// Answers every remaining slot of a block with an error, each record final (a
// block no processing part can take).
void cmd_answer_all(cmd_trkng_blk* ctb, std::uint32_t error, int message, const char* arg);

// ---- the daemon's own answers
void cmd_fetch_handles(routing_elem* e);
// `node_name`: the node whose enumeration failed (statuses 4, 5 and 7; none:
// this node's name in the session's domain). `node_id` (0: none): carried by
// every answer to a peer's command, in its trailer; a local client's record
// has no trailer, and hears of the node by name only.
void cmd_enumerate_rsp(cmd_trkng_blk* enum_ctb, const std::vector<kz_resource_handle_t>& handles, int status,
                       const char* node_name = nullptr, std::uint64_t node_id = 0);
void cmd_fetch_handles_complete(std::uint32_t index, std::uint32_t seq);
void cmd_query_d_local(routing_elem* e);
void cmd_qdef(routing_elem* e);
void cmd_valrh(routing_elem* e);
void query_wait_for_insts(void* instance, void* query, int result, void* argument);
void cmd_pre_register(routing_elem* e);
void cmd_register_local(routing_elem* e);
// A peer-domain registration of a globalized class that needs a higher function
// level than the domain's: its local resources (or the class) are answered with
// the domain's level error and wait for the level to rise.
void cmd_register_local_dfl_error(cmd_trkng_blk* ctb);
void cmd_sami(routing_elem* e);
void cmd_unsami(routing_elem* e);
void cmd_pre_qevent(routing_elem* e);
void cmd_qevent(routing_elem* e);
void cmd_unreg(routing_elem* e);
void cmd_punreg(routing_elem* e);

// The manager of a class (its local one, or the first of its map), or none.
rsrc_mgr_ctrl* class_manager(const rsrc_class_ctrl* cls);
// The text of a block's client locale ("C" for none).
const char* block_locale(const cmd_trkng_blk* ctb);

void tavd_cmdproc_register();

// ---- query answers (dynamic values here, persistent ones from a manager)
// One attribute of a query answer: a number's bits in `slot`, or a pointer value
// whose slot anchors it in `area`. Type 1 (none): no value.
struct answer_value {
  std::string name;
  std::int32_t id = 0;
  std::uint32_t type = 1;
  rmp::View area;
  rmp::Slot slot;
};
// The query answer of command `slot` for one target (the layout of
// proto/tav_client/answer_records.h); values that do not fit their area are
// answered without a value. Null when the block has no session.
std::uint8_t* build_query_answer(cmd_trkng_blk* ctb, int slot, const kz_resource_handle_t& handle, std::uint32_t error,
                                 const std::vector<std::uint8_t>& ced, const std::vector<answer_value>& values,
                                 bool final, std::uint32_t extra_flags);
