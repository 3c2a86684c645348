// Tracing set-up and control: the 26 categories registered with the trace
// library as "_MCD", the levels asked for with -d, level changes at run time
// (controller request tavtrace), one-time dumps, and the message trace file
// in which every message sent or received is copied while "msgs" is on.
// Main thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tavd/alloc/xmit.h"
#include "tavd/core/trace_points.h"

struct trace_category_row {
  const char* name;
  int number;  // index into trace_levels
  int words;   // 1 or 0: the category's default level in the trace library
};
extern const trace_category_row trace_categories[TRC_CATEGORIES];

extern unsigned char init_trace_levels[TRC_CATEGORIES];
extern bool init_trace_levels_given[TRC_CATEGORIES];

// One -d setting ("name", "name=level", "all", "all_but_msgs", "prm");
// 0, or -1 for a name it does not know.
int set_initial_trace_level(const char* levels);
// Start-up: file, size, component and the initial levels; a failure is
// error-log entry 19 and ends the set-up (the daemon runs on).
void trc_enable();
// A run-time level setting; the trace library's result (0 success).
int trc_set_level(const char* levels);
// A one-time dump or reliable-messaging trace switch; 0 when it was one.
int check_onetime_trace(const char* levels);

// The message trace file.
void open_trace_msg_file();
void trc_suspend();
void trc_restore();
bool msg_trace_open();
// Copies a transmit block (its slots from the first to send) with the header.
void dump_msg(const xmit_cb* xcb, std::uint32_t endpoint_id);
// Copies received bytes (kind: 4 client).
void dump_msg_bytes(const std::uint8_t* bytes, std::size_t length, int kind, std::uint32_t endpoint_id);

// Where "prm" level changes go (the reliable-messaging part sets it).
extern void (*prm_trace_switch)(int level);
