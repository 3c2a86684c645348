// Messages from the module to its daemon, and what happens when they fail.
//
// Every thread may send on the one connection to the daemon; each message is written
// whole, so messages of different threads never interleave. A failed send is
// counted; the fifth failure in the life of the process ends the module abnormally
// (the daemon then handles a dead module). Fatal internal checks of the module report
// themselves to the daemon as HA_NIM_ERROR before the process aborts.
#pragma once

#include "proto/hb_module/nim_comm.h"
#include "proto/hb_module/nim_message.h"
#include "proto/hb_module/nim_wire.h"

inline constexpr int kNimSendErrorLimit = 5;

// The connection to the daemon (not owned; null before start-up and after
// termination). Set on the main thread while no other thread sends.
void set_nim_daemon_comm(NIM_comm* comm);
NIM_comm* nim_daemon_comm();

// Sends a message packed on nim_daemon_comm(); a failure is counted through
// send_to_daemon_error. Blocks until written. Any thread.
nim_message_stat_t nim_send_to_daemon(NIM_message& message);

// HA_NIM_INCOMING_MSG: a packet from source that is not a watched heartbeat, passed
// up to the daemon; logged as sent or failed. Any thread.
void send_incoming_packet(const nim_adap_addr_union_t& source, int len, const char* packet);

// HA_NIM_REMOTE_ADAPTER_STAT: the neighbour at address is down; logged as sent or
// failed. Any thread.
void send_remote_adapter_down(const nim_adap_addr_union_t& neighbour);

// Counts one failed send; at the fifth logs, waits 100 ms and ends the process
// through the fatal report. Any thread.
void send_to_daemon_error();

// HA_NIM_ERROR with the text cut to 255 characters, logged as sent or failed. Any
// thread.
void send_error_notification(nim_error_level_t level, nim_error_code_t code, int value1, int value2, const char* text);

// Whether the adapter is open now; set by the adapter layer (stuck threads are
// reported only while it is). Any thread may call the probe.
void set_adapter_open_probe(bool (*probe)());
bool nim_adapter_is_open();

// HA_NIM_ERROR (ERROR, STUCK, seconds, 0, thread_name) when the adapter is open.
void report_stuck_thread(int seconds, const char* thread_name);

// Installs the module's fatal report: log "Assert at file %s line %d", and once the
// command thread runs, HA_NIM_ERROR (FATAL, INTERNAL, line, 0, "Assert file:line")
// and a 2 s pause so that it leaves. Main thread at start-up.
void nim_install_fatal_report();
void nim_mark_command_thread_started();
