// Resource and variable instances: for every resource (and class) whose
// attributes somebody watches, the variables that carry the current and previous
// value of each watched dynamic attribute, and the cached values of the persistent
// attributes that event expressions or notifications need. Users (event
// registrations 'r', dynamic-attribute queries 'q') ask for a variable to be
// monitored; the instance counts them, says when a start or stop request must go
// to the manager, and takes the manager's answers. The messages themselves are
// built by the command layer (hooks below). Main thread.
//
// Variable states and cached-attribute flags are those of tavd/rsrc/rsrc.h.
#pragma once

#include <cstdint>
#include <vector>

#include "tavd/rsrc/rsrc.h"

struct rsrc_class_ctrl;
struct rsrc_mgr_ctrl;

// The id the daemon supplies itself and never caches.
inline constexpr std::int32_t kGeneratedPeerDomainId = 0x7FFFFFFE;

rsrc_inst* inst_get_rsrc_inst(rsrc_class_ctrl* cls, char kind, rsrc_handle_cb* entry);
// Frees what is idle; the instance when nothing is left. 1 when it was freed.
int inst_free_rsrc_inst(rsrc_inst* ri);
// The variable of one attribute, made with its instance as needed ('d', 'D'; 'p'
// and 'P' through the cached record, which must exist).
var_inst* inst_find_var_inst(rsrc_class_ctrl* cls, std::int32_t index, char kind, rsrc_handle_cb* entry);
var_inst* inst_find_cpa_var_inst(rsrc_class_ctrl* cls, std::int32_t id, char kind, rsrc_handle_cb* entry);

// 0 nothing to send, 1 wait (a start is pending or outstanding), 2 send a start now.
int inst_request_monitor_var(var_inst* v, char user);
// The manager's answer to a start (delivery: 0 none given, 1 in shared memory, 2
// value later); 1 when a stop became due meanwhile.
int inst_complete_monitor_var(var_inst* v, std::uint32_t shm_offset, std::uint32_t error, int delivery);
int inst_request_stop_monitor_var(var_inst* v, char user);
int inst_complete_stop_monitor_var(var_inst* v, std::uint32_t error);

// Caching of persistent attributes for a chain of instances (linked through
// next_in_chain); `block` collects the enable requests (made by the command layer
// on first need). The number of attributes whose value the caller must wait for.
int inst_request_pattr_caching(rsrc_inst* chain, cmd_trkng_blk** block, char kind, const std::vector<std::int32_t>& ids);
int inst_complete_pattr_caching(rsrc_inst* ri, cached_pattr* c, std::uint32_t error);
void inst_request_stop_pattr_caching(rsrc_inst* chain, cmd_trkng_blk** block, char kind,
                                     const std::vector<std::int32_t>& ids);
int inst_complete_stop_pattr_caching(rsrc_inst* ri, cached_pattr* c, std::uint32_t error);
void inst_free_cached_pattr(rsrc_inst* ri, cached_pattr* c);

void inst_reset_redir_state(rsrc_inst* ri);
// The manager of the class came back (down 0) or is lost (down 1, error: its
// segment was damaged).
void inst_change_state(rsrc_mgr_ctrl* rm, int down, int error);
// Marks the instance's variables unavailable (manager_gone) or in error; the
// number of outstanding caching requests it cancelled.
int inst_mark_var_insts(rsrc_inst* ri, int error, bool manager_gone);
// After a reconnect: caching and monitoring of the instance again.
void mark_var_insts_fresh(rsrc_inst* ri, char kind, cmd_trkng_blk** pattr_block, var_inst** start_chain, int* starts);

// What the instances ask of the layers above (empty hooks are skipped).
struct inst_hooks_t {
  // Adds an enable (or disable) request for the instance's ids to *block (made on
  // first need as a command of the class).
  void (*pattr_notify)(bool enable, cmd_trkng_blk** block, rsrc_class_ctrl* cls, rsrc_inst* ri,
                       const std::vector<std::int32_t>& ids) = nullptr;
  // Start (or stop) monitoring of a chain of variables of one class.
  void (*start_stop_monitor)(bool start, rsrc_class_ctrl* cls, var_inst* chain, int count, cmd_trkng_blk* owner) = nullptr;
  // Evaluates a chain of variables for every predicate.
  void (*evaluate)(var_inst* chain) = nullptr;
  // The class's select-and-monitor requests go to its manager again.
  void (*sami_re_enable)(rsrc_class_ctrl* cls) = nullptr;
};
extern inst_hooks_t inst_hooks;

// The value a variable of `type` starts with, as a value buffer (pointer types)
// or bits.
void initial_value(const kz::cdef::Value& v, std::uint32_t type, std::vector<std::uint8_t>* buf, std::uint64_t* bits);
// An empty value buffer of a pointer type (an empty text, binary, array or
// structured data, the invalid handle).
std::vector<std::uint8_t> empty_value_buffer(std::uint32_t type);

// A trace line of a variable, and of a cached persistent attribute (category
// insts): class, attribute (one the class does not define as
// "locally_undefined_attribute(<id>)"), user, the resource's handle and the record.
void trace_var_inst(const var_inst* v, char user, int id);
void trace_cached_pattr(const rsrc_inst* ri, const cached_pattr* c, int id);
