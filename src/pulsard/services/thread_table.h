// The table of pulsard's threads with their kinds, for fault reports and status.
//
// Kinds: 0 MAIN, 1 HEARTBEAT, 2 PRINT (logging), 3 SIGNAL, 4 CSOCK_S, 5 CSOCK_R,
// 6 ACCEPT, 7 RSOCK_S, 8 RSOCK_R, 9..14 link threads, 15 OTHER (module send thread),
// 16 UNUSED (module receive thread), 17 UNKNOWN. Every operation takes the table's lock;
// any thread.
#pragma once

#include <pthread.h>

#include <cstddef>

enum pulsar_thread_kind : int {
  kThreadMain = 0,
  kThreadHeartbeat = 1,
  kThreadPrint = 2,
  kThreadSignal = 3,
  kThreadCsockSend = 4,
  kThreadCsockReceive = 5,
  kThreadAccept = 6,
  kThreadRsockSend = 7,
  kThreadRsockReceive = 8,
  kThreadNimSend = 15,
  kThreadNimReceive = 16,
  kThreadUnknown = 17,
};

void pulsar_ttab_init();
// 0, or -1 when no entry could be made.
int pulsar_ttab_add(pthread_t tid, int thread_type, void* stack_start, std::size_t stack_size);
// 0; -1 for an unknown thread when non_exist_is_error.
int pulsar_ttab_del(pthread_t tid, int non_exist_is_error);
// 0 and the thread's kind and stack for a known thread, -1 otherwise (outputs may be null).
int pulsar_ttab_get_info(pthread_t tid, int* type, void** stack_start, std::size_t* stack_size);
// The kind's name ("UNKNOWN" for any other number).
const char* pulsar_ttab_get_thread_name(int type);
int pulsar_ttab_get_tab_size();
