// The one-time dumps of the daemon's tables into the trace, asked for with the
// trace selectors "regs" (event registrations with their expressions, clients
// and resources, then every instance with its cached attributes and
// variables), "ctbs" (command tracking blocks with their answers, nodes and
// resource-handle lists), "olists" (the observation lists) and "dcfgs" (the
// cached domain tables). Written whatever the categories' levels. Main thread.
#pragma once

struct rhcl;

void dump_reg_events();
void dump_ctbs();
// A resource-handle list: data record `record_id` (the list's address, its
// entry count, sent and done counts), then one record `record_id` + 1 per
// handle (the entry's 36-byte record: handle, manager tag, holders, flags,
// class and serving node; then the list entry's slot, flags, node and hops as
// u16).
void dump_rhs(int record_id, const rhcl* list);
void dump_cached_tables();
void dump_cached_table(int domain);
// The selector's dump (unknown selectors dump nothing).
void trace_dump(const char* selector);
