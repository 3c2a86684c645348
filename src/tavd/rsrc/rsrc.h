// The records of the daemon's execution layers, in one place so that each layer
// above (instances, observation, events, command processing, the managers'
// answers) can name them: the resource entry of every resource of a class in use,
// a class's execution state, resource and variable instances with their cached
// persistent attributes, the resource handle lists of tracking blocks and the
// execution fields of a tracking block. Only the records, their allocation and
// their reference counts live here; the state machines are the layers'.
// Main thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/kz_cu/kz_types.h"
#include "proto/cdef/cdef_model.h"
#include "proto/rm_stream/command_group.h"
#include "tavd/alloc/ctb.h"
#include "tavd/core/counters.h"
#include "tavd/sched/sched.h"

struct rsrc_class_ctrl;
struct rsrc_inst;
struct var_inst;
struct pred_list;
struct routing_elem;
struct sami_record;

// ---- tracking block flag bits of the execution layers (the core names the others)
// Plain constants, so that they combine with the core's bits without a mixed-enum warning.
inline constexpr std::uint32_t CTB_INTERNAL = 0x2;            // made by the daemon
inline constexpr std::uint32_t CTB_VALIDATE = 0x4;            // a validation made for a parent block
inline constexpr std::uint32_t CTB_SAMI_SENT = 0x40;          // a select-and-monitor was issued for the registration
inline constexpr std::uint32_t CTB_ENUMERATING = 0x100;       // an enumeration for the block is outstanding
inline constexpr std::uint32_t CTB_WAIT_BIND = 0x200;         // parked on its class until resource binds complete
inline constexpr std::uint32_t CTB_STALLED = 0x400;           // parked on its manager until its send queue drains
inline constexpr std::uint32_t CTB_NODE_NUMBER = 0x800;       // unregister: ctb_node is a node number
inline constexpr std::uint32_t CTB_REGISTERED = 0x1000;       // the event registration is in force
inline constexpr std::uint32_t CTB_EVAL_3 = 0x8000;
inline constexpr std::uint32_t CTB_ENUM_CMD = 0x10000;        // the internal enumeration of another block
inline constexpr std::uint32_t CTB_WAIT_CACHE = 0x20000;      // waiting for persistent attribute caching
inline constexpr std::uint32_t CTB_ENUM_DONE = 0x40000;
inline constexpr std::uint32_t CTB_SENT_RM = 0x80000;         // its transmit block is on its manager's send queue
inline constexpr std::uint32_t CTB_RM_CMD = 0x100000;         // a command of it went to a manager
inline constexpr std::uint32_t CTB_REENABLE = 0x400000;
inline constexpr std::uint32_t CTB_RECOVERY = 0x1000000;
inline constexpr std::uint32_t CTB_CLASS_REG_DONE = 0x2000000;
inline constexpr std::uint32_t CTB_HANDLES_FOUND = 0x4000000;

// Response slot flags.
enum : std::uint16_t { SLOT_PART = 0x1, SLOT_ERROR = 0x2, SLOT_SENT = 0x4 };

// ---- resource entries
enum : std::uint16_t {
  RH_BIND_REQUESTED = 0x1,
  RH_BOUND = 0x2,
  RH_RM_UNAVAILABLE = 0x4,
  RH_UNBIND_REQUESTED = 0x8,
  RH_OTHER_NODE = 0x1000,
  RH_UNDEFINED = 0x2000,  // the manager reported it undefined
  RH_STALE = 0x4000,      // undefined, or the manager reported an error for it
  RH_REFUSED = 0x8000,    // the manager refused its bind: it is not defined
  RH_GONE = 0xC000,
};

// One resource of a class in use (element of the class's handle tree, key kind 1:
// the third pointer leads to the handle).
struct rsrc_handle_cb {
  void* key_w0 = nullptr;
  void* key_w1 = nullptr;
  const kz_resource_handle_t* key_handle = nullptr;
  kz_resource_handle_t handle{};
  std::uint64_t tag = 0;        // the manager's tag while bound
  std::uint16_t refs = 0;       // holders: handle lists, registrations, the bound table, no-good list
  std::uint16_t flags = 0;
  std::uint16_t class_id = 0;
  std::uint16_t node = 0;       // the node that serves it (management domain), 0 none
  rsrc_inst* inst = nullptr;
  bool is_class = false;        // the class's own entry (never in the tree)
};

// ---- class state
enum : std::uint16_t { CB_BIND_REQUESTED = 0x1, CB_BOUND = 0x2, CB_RM_UNAVAILABLE = 0x4 };
enum : std::uint16_t { CR_IN_RECOVERY = 0x2, CR_COMPLETION_SENT = 0x4 };
// The four monitor batching slots.
enum { BATCH_RSRC_START = 0, BATCH_RSRC_STOP = 1, BATCH_CLASS_START = 2, BATCH_CLASS_STOP = 3 };

struct batch_slot {
  cmd_trkng_blk* block = nullptr;
  std::uint32_t block_seq = 0;
  std::uint32_t owner_index = 0xFFFFFFFF, owner_seq = 0;
};

struct elem_queue {
  routing_elem* head = nullptr;
  routing_elem* tail = nullptr;
  bool empty() const { return head == nullptr; }
};
void elem_queue_append(elem_queue* q, routing_elem* e);
routing_elem* elem_queue_take(elem_queue* q);

// The no-good list of a class: the entries of resources gone that wait to be
// released, each element (pool 6) holding a reference.
struct ng_rh_ref {
  ng_rh_ref* next = nullptr;
  rsrc_handle_cb* rh = nullptr;
};
struct ng_rh_list {
  ng_rh_ref* head = nullptr;
  ng_rh_ref* tail = nullptr;
  std::size_t count = 0;
  std::size_t size() const { return count; }
  bool empty() const { return head == nullptr; }
};
// Appends the entry (the caller's reference passes to the list); takes the
// first entry off (its reference passes to the caller), none when empty.
void ng_rh_push(ng_rh_list* l, rsrc_handle_cb* rh);
rsrc_handle_cb* ng_rh_take(ng_rh_list* l);

struct class_state {
  rsrc_handle_cb entry;                  // the class's own entry
  std::uint16_t bind_flags = 0;          // CB_*
  std::uint16_t recovery = 0;            // CR_*
  std::uint32_t recovery_cmds = 0;
  elem_queue pending_rccp, pending_rcp;
  batch_slot batches[4];
  std::vector<rsrc_handle_cb*> bound;    // by tag index; each holds a reference
  ng_rh_list no_good;                    // gone entries to release
  bool on_ng_list = false;
  bool wakeup_pending = false;
  std::uint32_t unbinds_outstanding = 0;
  sami_record* sami = nullptr;           // circular list of select-and-monitor records
  // A globalized class: the node of the peer domain known to serve its
  // commands (its coordinator), 0xFFFF none.
  std::uint16_t coordinator = 0xFFFF;
};

// The state of a loaded class (made on first use, kept across reloads).
class_state* cstate(rsrc_class_ctrl* cls);
// The class's own entry.
rsrc_handle_cb* class_entry(rsrc_class_ctrl* cls);

// The entry of a handle in its class's tree, or none.
rsrc_handle_cb* rh_find(rsrc_class_ctrl* cls, const kz_resource_handle_t& h);
// The entry, made when missing (it takes the class's manager-unavailable flag).
rsrc_handle_cb* rh_find_or_make(rsrc_class_ctrl* cls, const kz_resource_handle_t& h);
void rh_hold(rsrc_handle_cb* rh);
// Drops a reference; an entry nobody holds that is neither bound nor being bound
// leaves the tree and is freed.
void rh_release(rsrc_handle_cb* rh);
// The class of an entry.
rsrc_class_ctrl* rh_class(const rsrc_handle_cb* rh);
// At teardown: frees what the execution layers keep of a class (its resource
// entries, their instances with variables and cached attributes, the class's
// own instance and state), whatever it still waits for. Nothing may use them
// afterwards: the daemon's blocks, observation lists and scheduler are gone or
// never run again.
void rsrc_free_class_state(rsrc_class_ctrl* cls);
// The classes with entries on their no-good list.
extern std::vector<rsrc_class_ctrl*> cct_ng_rh_list;

// ---- instances
inline constexpr std::uint32_t kEyeRsrcInst = 0x49435352;  // "ICSR"
inline constexpr std::uint32_t kEyeVarInst = 0x56415249;
enum : std::uint16_t { RI_WAITER = 0x1, RI_CACHING = 0x2, RI_REDIRECTED = 0x4, RI_STOP_CACHE_LISTED = 0x8 };

// State bits of a variable instance.
enum : std::uint16_t {
  VAR_NO_VALUE = 0x0001,        // not monitored, or no value since the last start
  VAR_RM_GONE = 0x0002,
  VAR_SHM_DAMAGED = 0x0004,
  VAR_RSRC_ERROR = 0x0008,
  VAR_STARTED_R = 0x0010,       // for event registrations
  VAR_STARTED_Q = 0x0020,       // for queries
  VAR_PENDING_R = 0x0040,
  VAR_PENDING_Q = 0x0080,
  VAR_STOP_PENDING = 0x0100,
  VAR_START_OUT = 0x0200,       // a start request is outstanding at the manager
  VAR_STOP_OUT = 0x0400,
  VAR_NOT_SUPPORTED = 0x0800,
  VAR_MON_FAILED = 0x1000,
  VAR_NO_DATA = 0x2000,         // started, but no data yet
  // Its manager named another node for its monitoring and the start could
  // not follow there (a session of this node's scope): its value is not
  // available here. A variable's own: the instance's others may be
  // monitored here.
  VAR_ELSEWHERE = 0x4000,
};

struct cached_pattr;

struct var_inst {
  var_inst* obsv_next = nullptr;  // the observation list it is on
  var_inst* obsv_prev = nullptr;
  std::uint32_t eye = kEyeVarInst;
  const kz::cdef::Dattr* dattr = nullptr;  // dynamic attributes (or the dummy)
  const kz::cdef::Pattr* pattr = nullptr;  // persistent attributes
  rsrc_inst* inst = nullptr;
  var_inst* chain = nullptr;      // evaluation and start chains
  // Values: numbers as their bits; pointer types as value buffers (proto/rm_stream/values.h).
  std::uint64_t cur = 0, prev = 0;
  std::vector<std::uint8_t> cur_buf, prev_buf;
  std::uint64_t raw = 0, prev_raw = 0;
  std::uint32_t shm_offset = 0;   // of its value in the manager's segment
  bool shm_tagged = false;        // observed through shared memory
  std::uint16_t state = VAR_NO_VALUE;
  char kind = 'd';                // 'd' 'D' 'p' 'P'
  std::uint8_t eval_mode = 0;     // the first-evaluation mode of a new registration
  pred_list* preds = nullptr;     // the event predicates on it (circular)
  std::uint16_t query_uses = 0;
  std::uint16_t elsewhere_node = 0;  // with VAR_ELSEWHERE: the peer-domain node the manager named, 0 none
  std::int32_t attr_id = 0;
  std::uint32_t data_type = 0;
  std::uint32_t var_type = 0;
  cached_pattr* cpa = nullptr;    // persistent attributes: their cached record
  void* obsv_list = nullptr;      // the observation code's list it belongs to
};

// Flags of a cached persistent attribute.
enum : std::uint16_t {
  CPA_CACHED = 0x01, CPA_ENABLE_REQ = 0x02, CPA_DISABLE_REQ = 0x04, CPA_ENABLE_OUT = 0x08, CPA_DISABLE_OUT = 0x10,
  CPA_NOT_SUPPORTED = 0x20, CPA_FAILED = 0x40, CPA_UNDEFINED = 0x80,
};

struct cached_pattr {
  std::uint64_t bits = 0;
  std::vector<std::uint8_t> buf;
  const kz::cdef::Pattr* def = nullptr;  // none for an id beyond the class's table
  std::int32_t id = 0;
  std::uint32_t type = 0;
  var_inst* var = nullptr;
  std::uint32_t uses = 0;
  std::uint16_t flags = 0;
};

struct rsrc_inst {
  std::uint32_t eye = kEyeRsrcInst;
  rsrc_handle_cb* entry = nullptr;
  rsrc_class_ctrl* cls = nullptr;
  char kind = 'd';                 // 'D' for the class's own instance
  rsrc_inst* next_in_chain = nullptr;
  std::vector<cached_pattr*> cached;
  void* reg_words[2] = {nullptr, nullptr};
  std::uint16_t redirect_node = 0;
  std::uint16_t flags = 0;
  std::vector<std::uint32_t> ready_map;  // bit per dynamic attribute with a value (or none to come)
  sched_ri_anchor anchor;
  std::vector<var_inst*> vars;
  void set_ready(std::int32_t id);
  void clear_ready(std::int32_t id);
};

// The dummy definitions of attributes a class does not define (id 0x7FFFFFFD).
const kz::cdef::Dattr* dummy_dattr();
const kz::cdef::Pattr* dummy_pattr();
inline constexpr std::int32_t kDummyAttrId = 0x7FFFFFFD;
// The dynamic attribute table of an instance's kind.
const std::vector<kz::cdef::Dattr>& dattrs_of(const rsrc_class_ctrl* cls, char kind);
const std::vector<kz::cdef::Pattr>& pattrs_of(const rsrc_class_ctrl* cls, char kind);
bool type_is_pointer_value(std::uint32_t type);

rsrc_inst* new_rsrc_inst(rsrc_class_ctrl* cls, rsrc_handle_cb* entry, char kind);
void delete_rsrc_inst(rsrc_inst* ri);
var_inst* new_var_inst(rsrc_inst* ri, char kind);
void delete_var_inst(var_inst* v);
// A cached attribute's record (pool 4), zeroed, and its release.
cached_pattr* new_cached_pattr();
void free_cached_pattr(cached_pattr* c);

// ---- resource handle lists of tracking blocks
inline constexpr std::uint32_t kEyeRhcl = 0x5248434C;  // 'RHCL'
enum : std::uint16_t {
  RE_ELSEWHERE = 0x1, RE_PART = 0x2, RE_EXCLUDED = 0x4, RE_SENT_GONE = 0x8, RE_GRANTED = 0x10, RE_DENIED = 0x20,
  RE_EVAL1 = 0x40, RE_EVAL2 = 0x80, RE_EVAL3 = 0x100,
  // Sent to the node its handle names because the handle names it (not
  // because a manager said that node serves it).
  RE_BY_HANDLE = 0x200,
};
struct rhcl_entry {
  rsrc_handle_cb* rh = nullptr;
  std::uint16_t slot = 0;      // the first slot the resource still owes an answer to
  std::uint16_t flags = 0;
  std::uint16_t node = 0xFFFF;
  std::uint16_t hops = 0;
  std::uint16_t received = 0;
  std::uint16_t redirects = 0;
};
struct rhcl {
  std::uint32_t eye = kEyeRhcl;
  cmd_trkng_blk* owner = nullptr;
  std::uint32_t done = 0, sent = 0;
  std::vector<rhcl_entry> e;
};
// Adds an entry holding a reference on rh.
rhcl_entry* rhcl_add(rhcl* l, rsrc_handle_cb* rh, std::uint16_t slot);
void rhcl_free(rhcl* l);
// A new empty list of the block (counted in "rhcl's created"; rhcl_free counts
// "rhcl's freed").
rhcl* alloc_rhcl(cmd_trkng_blk* owner);

// ---- execution fields of a tracking block
struct ctb_exec {
  rhcl* local = nullptr;
  rhcl* remote = nullptr;
  std::uint32_t parent_index = 0xFFFFFFFF, parent_seq = 0;
  std::uint16_t sami_node = 0;
  std::uint16_t redirects = 0;
  bool counts_set = false;         // per-resource answer counts replaced the routing's
  bool not_here = false;           // routing never processes it on this node
  std::int8_t batch_slot = -1;     // the class batching slot a batch block is open in
  rsrc_class_ctrl* batch_class = nullptr;
  // A monitor batch: the attributes of each entry of the local list (of the class
  // for a class batch), and the instance of each.
  std::vector<std::vector<rmp::MonitorItem>> batch;
  std::vector<rsrc_inst*> batch_insts;
};
ctb_exec* exec_of(cmd_trkng_blk* ctb);
ctb_exec* exec_if(const cmd_trkng_blk* ctb);
rhcl* local_list(cmd_trkng_blk* ctb, bool make);
// The block's list of elements served by other nodes, made when missing.
rhcl* remote_list(cmd_trkng_blk* ctb);
// Either list, made when missing.
inline rhcl* element_list(cmd_trkng_blk* ctb, bool local) { return local ? local_list(ctb, true) : remote_list(ctb); }
// The block of an index whose sequence number is still seq (seq 0: any), or none.
cmd_trkng_blk* ctb_lookup(std::uint32_t index, std::uint32_t seq);
// Frees what the execution layers keep in a block; called when the block is freed.
// Layers above add their own parts' release (the event registration).
extern void (*free_event_reg_hook)(cmd_trkng_blk* ctb);
void rsrc_register();

// ---- following a target of a globalized class to the node that serves it
// The peer layer sets these; without them a command cannot follow its target.
struct redirect_hooks_t {
  // Sends the block's target (the resource, or the class when rh is none) on to
  // `node` with the hop count it had; the node used, 0xFFFF when a registration
  // refused the move.
  std::uint16_t (*redirect_command)(cmd_trkng_blk* ctb, std::uint16_t node, rsrc_handle_cb* rh, int slot,
                                    int hops) = nullptr;
  // An answer record of a peer's command tells the asking daemon to ask the node
  // of `node_id` instead.
  void (*mark_redirected)(cmd_trkng_blk* ctb, std::uint8_t* record, std::uint64_t node_id) = nullptr;
  // An answer record of a peer's command names the node it is about (its
  // trailer's node id) without asking the daemon to go there.
  void (*carry_node_id)(cmd_trkng_blk* ctb, std::uint8_t* record, std::uint64_t node_id) = nullptr;
};
extern redirect_hooks_t redirect_hooks;
