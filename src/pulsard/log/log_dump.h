// Helpers that put protocol values into the service log: identifiers, member lists,
// intervals and memory dumps. Informational messages follow the level rule. Any thread.
#pragma once

#include <sys/time.h>

#include <string>

#include "hb_common/types/adapter_id.h"
#include "hb_common/types/gsid_array.h"
#include "pulsard/protocol/intervals.h"

// "(a.b.c.d:0x%8x)" for an adapter or group identifier, in one of 8 rotating buffers
// per function: a text stays valid for 8 further calls of the same function.
const char* print_GSid(const GSid_t& id);
const char* print_GSgid(const GSgid_t& gid);
// The same, copied out while the ring is held: another thread's calls cannot overwrite
// the text before it is taken.
std::string print_GSid_copy(const GSid_t& id);
std::string print_GSgid_copy(const GSgid_t& gid);

// One interval line: "<label> = MAXTIME." or "<label> = (s.mmm) seconds.".
void print_time(const char* label, const timeval& tv);

// A member list, two members per line (messages 616 and 612).
void print_group(const GSid_array& list);

// A member list, one member per line with the hardware address of its adapter.
using hardware_address_fn = const char* (*)(unsigned long* address);
void set_hardware_address_source(hardware_address_fn fn);
void print_group_and_HW_address(const GSid_array& list);

// A hex dump into the service log, 16 bytes a line (message 813); nothing for 0 bytes.
void log_dump_mem(const void* start, int length);
// One dump line for up to 16 bytes at p (n of them valid), without the message frame.
void format_dump_line(const unsigned char* p, int n, char out[96]);

// The interval block of one network offset.
void print_per_offset_tunables(int offset, const offset_timing& t);

// The daemon-wide interval block; the dead man switch lines when dms_enabled.
void print_daemonwide_time_intervals(const daemonwide_timing& d, bool dms_enabled, const timeval& client_dms_expiration,
                                     int halt_mode);
