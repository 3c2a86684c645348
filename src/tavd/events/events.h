// Event registrations and what comes of them: the registration record of a
// register command and its id in the session, the predicates that tie it to the
// variables (and cached persistent attributes) of the resources it covers, the
// evaluation of event and re-arm expressions on new values and the event
// notifications sent to the registering client; the list of resources a
// registration covers, refreshed as its selection's match set changes and
// shortened as resources go; and the select-and-monitor records that let a
// manager keep a selection's match set for the daemon. Main thread.
//
// The commands these lead to (monitor starts and stops, partial unregistrations,
// select-and-monitor requests) are built by the command layer: hooks below.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/kz_cu/expr/cu_expr.h"
#include "platform/kz_cu/kz_types.h"
#include "tavd/env/env.h"
#include "tavd/nodes/node_maps.h"
#include "tavd/rsrc/rsrc.h"

struct log_conn_cb;
struct rsrc_class_ctrl;

inline constexpr std::uint32_t kEyeEventReg = 0x45524547;  // 'EREG'
inline constexpr std::uint32_t kEyeSami = 0x53414D49;      // 'SAMI'

// Predicate flags.
enum : std::uint16_t {
  PRED_REARM_EVENTS = 0x0001,
  PRED_IMMEDIATE = 0x0002,
  PRED_STALE = 0x0004,
  PRED_UNDEFINED = 0x0008,
  PRED_COND_10 = 0x0010,
  PRED_COND_20 = 0x0020,
  PRED_NOTIFIED = 0x0040,
  PRED_ACCESS_OK = 0x0080,
  PRED_ACCESS_DENIED = 0x0100,
  PRED_SUPPRESS_UNDEF = 0x0200,
  PRED_FIRST = 0x0400,
  PRED_COND_800 = 0x0800,
  PRED_COND_1000 = 0x1000,
};

struct event_reg;

// One registration's tie to one variable (a circular list per variable).
struct pred_list {
  pred_list* next = nullptr;
  pred_list* prev = nullptr;
  var_inst* var = nullptr;
  event_reg* reg = nullptr;
  cu_expr_handle_t expr = 0, rearm = 0;
  std::uint8_t selector = 0;  // 0 the event expression is armed, 1 the re-arm expression
  std::uint16_t flags = 0;
  std::uint32_t ctb_index = 0, ctb_seq = 0;
};

// One resource a registration covers.
struct event_rsrc_cb {
  event_rsrc_cb* next = nullptr;
  event_rsrc_cb* prev = nullptr;
  rsrc_handle_cb* rh = nullptr;
  std::uint8_t generation = 0;
  std::uint8_t state = 0;  // bit 0, 1 an answer outstanding, 2 error reported, 3 function-level error reported
  std::uint16_t node = 0;
};

// A resource leaving a registration, with the node its element was last sent to
// (0 none): a globalized class's handles name no node, so only this says where
// its predicate lives.
struct punreg_rsrc {
  rsrc_handle_cb* rh = nullptr;
  std::uint16_t node = 0;
};

struct handle_less {
  bool operator()(const kz_resource_handle_t& a, const kz_resource_handle_t& b) const;
};

// What the register command asked for (the record its formatter wrote).
struct reg_record {
  std::uint32_t code_word = 0, cmd_id = 0, reg_id = 0, opts = 0, seq = 0;
  char kind = 'd';
  std::int32_t attr_id = 0;
  std::string expr, rearm;
  bool has_rearm = false;
  std::vector<std::int32_t> pattr_ids;  // ascending, 0x7FFFFFFE last when asked for
};
// The record of a register block; false when the block has none.
bool read_reg_record(const cmd_trkng_blk* ctb, reg_record* out);

struct event_reg {
  std::uint32_t eye = kEyeEventReg;
  reg_record rec;
  std::vector<pred_list*> preds;
  cu_expr_handle_t expr = 0, rearm = 0;
  std::map<kz_resource_handle_t, event_rsrc_cb*, handle_less> index;
  event_rsrc_cb* head = nullptr;
  std::uint32_t count = 0, pending = 0;
  std::uint8_t generation = 1;
  std::uint16_t class_node = 0, class_state = 0;
  reg_node_sets nodes;
  std::uint16_t flags = 0;
  std::uint32_t refresh_marks = 0;
};
event_reg* reg_of(const cmd_trkng_blk* ctb);

// ---- event generation
// Evaluates a chain of variables (var_inst::chain) for every predicate, or only
// for the registration of one tracking-block index (-1: all). The number of
// notifications queued; the client response queue is completed when not 0.
int evgen_eval(var_inst* chain, int ctb_filter, int first_evaluation);
// An error notification with no attributes for a registration; 1 when queued.
// `redirect_node`: for a peer's registration,
// the node of the peer domain now serving the resource, named to the
// registering node.
int evgen_err_event_notify(cmd_trkng_blk* reg_ctb, const kz_resource_handle_t* handle, std::uint32_t error,
                           int message, const std::vector<std::uint8_t>* detail, std::uint32_t event_flags,
                           const char* node_name, std::uint16_t redirect_node = 0xFFFF);
// Maps an expression evaluation error to the number event notifications report.
int evgen_error_number(int rc);

// ---- registrations
// Makes the registration of a register block; 0, or an error code (a duplicate
// registration id of the session) with *detail set, or kRegSessionCut when the
// session is past its registrations and its connection is being closed (no
// answer: it would go nowhere).
inline constexpr int kRegSessionCut = -1;
int reg_register(cmd_trkng_blk* ctb, std::vector<std::uint8_t>* detail);
// Ties the registration to a chain of variables; the chain of those whose
// monitoring must start (count in *starts).
var_inst* reg_assgn_insts(cmd_trkng_blk* ctb, var_inst* chain, int* starts);
cmd_trkng_blk* reg_get_reg_ctb(log_conn_cb* session, std::uint32_t reg_id, int mode);
// Full unregistration of one id: the registration's block (none for an unknown
// id); the variables to stop and the instances whose caching ends.
cmd_trkng_blk* reg_unreg_event(log_conn_cb* session, std::uint32_t reg_id, var_inst** stop_chain, int* stops,
                               rsrc_inst** uncache_chain);
void unlink_preds(event_reg* reg, var_inst** stop_chain, int* stops, rsrc_inst** uncache_chain);
// Takes one predicate off its variable's list, counted as an instance unassigned;
// the caller frees it.
void reg_unlink_pred(pred_list* p);
void reg_unreg_event_all(log_conn_cb* session);
// The resources of the registration as handles (query event).
std::vector<kz_resource_handle_t> reg_handles(const cmd_trkng_blk* reg_ctb);
// Partial unregistration of resources of a registration for `reason`.
void reg_punreg_event(cmd_trkng_blk* reg_ctb, const std::vector<rsrc_handle_cb*>& resources, std::uint32_t reason,
                      var_inst** stop_chain, int* stops, rsrc_inst** uncache_chain);
// Frees a block's registration (the hook of tracking-block freeing).
void free_event_reg(cmd_trkng_blk* ctb);
// Resources that left a registration (partial unregistration `reason`) without
// a final evaluation where they are served: one error event each tells the
// client (reasons 1, 2, 3 and 5; others report nothing), naming `node_name`
// (none: the session's node). The number of events queued.
int reg_proxy_punreg(cmd_trkng_blk* reg_ctb, const std::vector<kz_resource_handle_t>& handles, std::uint32_t reason,
                     const char* node_name);
// A peer's registration repeated under the id of `prior`: its resources join
// `prior`, and those without a predicate here are bound again; one without
// resources has `prior` processed here again, with a refresh (`refresh`, the
// repeated command's CTB_EVAL_3) as its first evaluation.
void reg_merge_prior(cmd_trkng_blk* prior, const std::vector<kz_resource_handle_t>& handles, bool refresh);
// The registration's predicates on `v` are evaluated again as a first
// evaluation of `mode` (as reg_assgn_insts marks a new one); when `v` has no
// value yet, its first value does it. 1 when evaluated now.
int reg_eval_again(cmd_trkng_blk* ctb, var_inst* v, int mode);
// The event flags a partial unregistration's reason gives (0: none).
std::uint32_t punreg_event_flags(std::uint32_t reason);

// ---- event resource lists
// Adds resources to a registration (kind 0: the register command's own; 2, 3:
// new ones pending an answer of the first or second kind; 4: a relisting),
// or confirms them. A relisting opens a refresh with flags bit 0 and closes it
// with bit 1: the elements of the node of `node_id` it did not confirm leave.
void reg_add_refresh_event_rsrc_list(cmd_trkng_blk* ctb, const std::vector<kz_resource_handle_t>& handles, int kind,
                                     int flags, std::uint64_t node_id);
// The same for what this node lists.
inline void reg_add_refresh_event_rsrc_list(cmd_trkng_blk* ctb, const std::vector<kz_resource_handle_t>& handles,
                                            int kind, int flags) {
  reg_add_refresh_event_rsrc_list(ctb, handles, kind, flags, node_ID);
}
void reg_remove_from_event_rsrc_list(cmd_trkng_blk* ctb, const std::vector<kz_resource_handle_t>& handles,
                                     std::uint32_t reason);
// Resources gone from a registration: a peer's registration has its
// registering node unlink them (events_hooks.unlink_from_erl), another's are
// removed here for `reason`.
void reg_unlink_gone(cmd_trkng_blk* ctb, const std::vector<kz_resource_handle_t>& handles, std::uint32_t reason);
// Removes the elements a refresh by the node of `node_id` did not confirm
// (those of its resources: a handle naming another node is that node's to
// list). In a routed management-domain registration `node` is the peer whose
// refresh it was: the elements it serves (by their preferred node) are its.
void reg_delete_stale_elements(cmd_trkng_blk* ctb, std::uint64_t node_id, std::uint16_t node = 0xFFFF);
// The awaiting-refresh mark of a resource of the registration (none: of the
// class): op 0 sets it, 1 clears it with the answer and error marks, 2 reads,
// 3 clears the mark alone. The state before (bit 0x4 the mark), -1 when the
// registration does not cover the resource.
int reg_set_refresh_state(cmd_trkng_blk* ctb, const kz_resource_handle_t* handle, int op);
// A resource moved away: its predicates go and its registrations follow it.
void reg_redirect(var_inst* chain, cmd_trkng_blk* orig_ctb, std::uint32_t orig_seq);
// The resources of the node `node_id` leave the registration: `why` 6 the node
// left (or was dropped from) the domain, 9 the same known by its id only. Each
// is reported to the client as gone (event flags 160, naming `node_name`); this
// node's own ones end with a partial unregistration for `reason`. The number of
// events queued.
int reg_delete_from_erl(cmd_trkng_blk* ctb, int why, std::uint32_t reason, std::uint64_t node_id,
                        const char* node_name);
// A node left scope `scope` (0 peer domain, 1 management domain): every active
// registration of that scope drops its resources and its node lists drop the
// node; class registrations only in a management domain's globalized ones.
// With `routed_only`, only globalized registrations. The events queued.
int reg_remove_node_rh_from_event_rsrc_list(int scope, std::uint16_t node, std::uint64_t node_id, int routed_only);
// Puts a registration block back on the routing queue for local processing.
void reg_requeue(cmd_trkng_blk* ctb);
// Queues the block for routing, which sends the resources other nodes serve there
// (and the local ones here).
void reg_route_again(cmd_trkng_blk* ctb);

// ---- select-and-monitor
enum : std::uint16_t {
  SAMI_MODE3 = 0x1, SAMI_REENABLE = 0x2, SAMI_ACTIVE = 0x4, SAMI_ERROR = 0x8, SAMI_FINAL = 0x10, SAMI_REMOVE = 0x20,
};
struct sami_record {
  sami_record* next = nullptr;
  sami_record* prev = nullptr;
  std::uint32_t eye = kEyeSami;
  std::uint16_t index = 0;
  std::uint32_t seq = 0;
  rsrc_class_ctrl* cls = nullptr;
  std::uint32_t req_index = 0, req_seq = 0;  // the requesting registration's block
  std::uint16_t flags = 0;
  std::uint16_t req_node = 0xFFFF;
  std::uint8_t req_domain = 0;  // the domain of req_node: 0 peer, 2 a management server's
  std::string select;
  routing_elem* pending = nullptr;
  log_conn_cb* peer = nullptr;
};
sami_record* sami_make_record(cmd_trkng_blk* sami_ctb, rsrc_class_ctrl* cls, std::uint32_t req_index,
                              std::uint32_t req_seq, std::uint32_t option_bits, const std::string& select);
// The record of a registration's block (req_node: the requesting node, 0xFFFF
// this one; req_domain: its domain, as in sami_record).
sami_record* sami_find_record(rsrc_class_ctrl* cls, std::uint32_t req_index, std::uint32_t req_seq,
                              std::uint16_t req_node = 0xFFFF, std::uint8_t req_domain = 0);
void sami_remove_record(sami_record* rec);
sami_record* sami_lookup(std::uint32_t index, std::uint32_t seq);
// An answer or change notification of the manager for a record (kind: 1 first
// listing, 2 and 3 added, 4 relisting, 5 and 10 removed; error 0 none, 1 manager
// gone, 2 enumerate error, 3 access denied, 4 not here).
void sami_match_rsp(std::uint32_t index, std::uint32_t seq, const std::vector<kz_resource_handle_t>& handles,
                    std::uint32_t kind, std::uint32_t error, std::uint64_t node_id);
void sami_undefine_not(rsrc_class_ctrl* cls, const std::vector<kz_resource_handle_t>& handles);
void sami_re_enable_notification(rsrc_class_ctrl* cls);
// A select-and-monitor block could not be delivered to `node` of `domain`: its
// registration (still active, of a peer or management domain) gets one error
// event 0x40011 naming the node, unless the block only asked for a relisting
// (the node's match set is then simply not renewed). 1 when an event was queued.
int sami_send_error(cmd_trkng_blk* sami_ctb, int domain, std::uint16_t node);
inline constexpr std::uint32_t kErrNodeLeft = 0x40011;
inline constexpr int kMsgNodeLeft = 160;
inline constexpr std::uint32_t kErrClassNotInstalled = 0x40017;
inline constexpr int kMsgClassNotInstalled = 159;
inline constexpr std::uint32_t kErrSuspended = 0x40015;
inline constexpr int kMsgSuspended = 157;
// A node of the registration's domain cannot serve it: `code` kErrNodeLeft (the
// node left: 2610-430 naming it), kErrClassNotInstalled (2610-429, no state
// change) or kErrSuspended (monitoring there is suspended: 2610-427). For the
// first two a resource registration reports each resource whose handle carries
// the node's id (for a lost node only those not reported yet; their
// outstanding answer is given up and the resource marked reported); a class
// registration reports the class once (a lost node once until it is dropped
// from the registration's error set). A suspension reports each resource the
// node was sent (once until it is answered again) and, with `mode` (1 node
// down, 2 unconfigured) not 0, sends it on to the node that takes over: another
// member of the node's managed peer domain, or this node in the peer domain
// (nothing moves that lives on the node itself); a class registration the same
// for the class (through its tracking entry in the management domain). The
// number of events queued.
int reg_node_error(cmd_trkng_blk* ctb, std::uint16_t node, std::uint32_t code, int mode);
// A node (kErrNodeLevel, 2610-435 naming it) or the domain (kErrDomainLevel,
// 2610-436 naming the peer domain) runs below the function level the
// registration needs: each of `handles` the registration covers is reported
// once (marked reported and waiting for the level, cmdu_redrive_*_global_regs);
// a class registration reports the class once, in the peer domain and in a
// managed peer domain of its tracking block through its state, else once per
// node (the node joins the registration's level and error sets). The number
// of events queued.
inline constexpr std::uint32_t kErrNodeLevel = 0x4001B;
inline constexpr std::uint32_t kErrDomainLevel = 0x4001C;
int reg_node_dfl_error(cmd_trkng_blk* ctb, std::uint16_t node, std::uint32_t code,
                       const std::vector<kz_resource_handle_t>& handles);
// A lost node of the peer domain is back and has been sent what it serves
// again: the marks of errors reported for it are cleared, so that a later loss
// is reported again. The number of marks cleared.
int reg_node_rejoined(int domain, std::uint16_t node);
// The records of a class (its select-and-monitor list), for tests and dumps.
std::vector<sami_record*> sami_records(rsrc_class_ctrl* cls);
// How many records this node keeps for the requests of peer node `node`, in all classes.
std::size_t sami_count_node(std::uint16_t node, std::uint8_t domain = 0);

// What the events need of the command layer (set by it; empty: skipped).
struct events_hooks_t {
  void (*start_stop_monitor)(bool start, rsrc_class_ctrl* cls, var_inst* chain, int count, cmd_trkng_blk* owner) = nullptr;
  void (*pattr_caching_stop)(rsrc_inst* chain, char kind, const std::vector<std::int32_t>& ids) = nullptr;
  // A partial unregistration of the registration's resources, each where its
  // predicate lives (this node, or the node that serves it).
  void (*make_punreg_cmd)(cmd_trkng_blk* reg_ctb, const std::vector<punreg_rsrc>& resources,
                          std::uint32_t reason) = nullptr;
  void (*make_runreg_cmd)(cmd_trkng_blk* reg_ctb) = nullptr;
  // A select-and-monitor (with a select string) or its end (none) for a registration.
  void (*make_sami_cmd)(cmd_trkng_blk* reg_ctb, bool has_select) = nullptr;
  void (*start_monitor_match_set)(rsrc_class_ctrl* cls, sami_record* rec) = nullptr;
  void (*stop_monitor_match_set)(rsrc_class_ctrl* cls, sami_record* rec) = nullptr;
  // An event record made for a peer's registration (its session is the peer's):
  // the peer layer notes where it goes back to.
  // `redirect_id` (0 none) names the node now serving the event's resource.
  void (*peer_event_record)(cmd_trkng_blk* reg_ctb, std::uint8_t* record, std::uint64_t redirect_id) = nullptr;
  // The manager's answer for a select-and-monitor record a peer asked for: the
  // peer layer sends it to the requesting node.
  void (*peer_sami_answer)(sami_record* rec, const std::vector<kz_resource_handle_t>& handles, std::uint32_t kind,
                           std::uint32_t error, std::uint64_t node_id) = nullptr;
  // A globalized registration's select-and-monitor is served by the node of
  // `node_id`, not where it was asked: the peer layer moves it there (0), or
  // cannot (the client is then told that it is not available).
  int (*sami_redirect)(cmd_trkng_blk* reg_ctb, std::uint64_t node_id, std::uint32_t kind) = nullptr;
  // Resources of a peer's registration are gone here: the registering node
  // unlinks them from its registration (which ends them here in turn).
  void (*unlink_from_erl)(cmd_trkng_blk* reg_ctb, const std::vector<kz_resource_handle_t>& handles) = nullptr;
  // The acknowledgement (kind 7) of a peer's select-and-monitor block.
  void (*peer_sami_ack)(cmd_trkng_blk* sami_ctb) = nullptr;
  // A select-and-monitor (or its end) of a peer-domain registration goes to the
  // other nodes of the registration too.
  void (*sami_to_peers)(cmd_trkng_blk* sami_ctb, cmd_trkng_blk* reg_ctb) = nullptr;
  // A resource of the registration moved to the node its instance names: the
  // registration's part for it follows (or the client hears why not).
  void (*follow_moved)(cmd_trkng_blk* reg_ctb, rsrc_handle_cb* rh) = nullptr;
  // The end of the registration's select-and-monitor for this node's manager
  // only (no other node is told).
  void (*end_local_sami)(cmd_trkng_blk* reg_ctb) = nullptr;
};
extern events_hooks_t events_hooks;

void events_register();
