// The table of pulsard's threads with their kinds and warmed-up stacks, so that
// pinning and priorities can be applied to all threads at once and fault reports and
// dumps can name them.
//
// Kinds: 0 MAIN, 1 HEARTBEAT, 2 PRINT (logging), 3 SIGNAL, 4 CSOCK_S, 5 CSOCK_R,
// 6 ACCEPT, 7 RSOCK_S, 8 RSOCK_R, 9..14 link threads, 15 OTHER (module send thread),
// 16 UNUSED (module receive thread), 17 UNKNOWN. Used entries form a list, newest
// first; free entries another. The first 16 entries are a static block, further
// blocks of 16 are allocated as needed and never freed. Every operation takes the
// table's lock; any thread.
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

inline constexpr int kThreadTableBlock = 16;

struct pulsar_ttab_ent_t {
  pthread_t tid;
  int thread_type;
  void* stack_start;
  std::size_t stack_size;
  pulsar_ttab_ent_t* next;
};

// Empties the table (the static block becomes the free list). Start-up, main thread.
void pulsar_ttab_init();
// Enters a thread: 0, or -1 when no entry could be allocated.
int pulsar_ttab_add(pthread_t tid, int thread_type, void* stack_start, std::size_t stack_size);
// Removes a thread: 0; an unknown thread gives -1, message 252 and a dump of the
// table when non_exist_is_error, else 0.
int pulsar_ttab_del(pthread_t tid, int non_exist_is_error);
// 0 and the thread's kind and stack for a known thread, -1 otherwise (outputs may be
// null; *type becomes -1 for an unknown thread).
int pulsar_ttab_get_info(pthread_t tid, int* type, void** stack_start, std::size_t* stack_size);
// The kind's name ("UNKNOWN" for any other number).
const char* pulsar_ttab_get_thread_name(int type);
// The number of threads in the table (read without the lock).
int pulsar_ttab_get_tab_size();

// The per-thread callback of pinning and scheduling: n entries of the four arrays
// (any may be null when not asked for); its result is returned.
using pulsar_ttab_fn = int (*)(int n, pthread_t* tids, int* types, void** starts, std::size_t* sizes);

// Collects the table, newest first, into the arrays asked for (the non-null ones):
// with *num negative into arrays of its own (valid during fn only), with *num at
// least the table size into the caller's arrays. *num becomes the table size, or -1
// when the caller's arrays are too small (nothing is collected). fn is then called
// with the collected entries, after the lock is released when call_unlocked is set,
// else under it; its result is returned, or -1 when it was not called.
int pulsar_ttab_for_all_call(int* num, pthread_t* tids, int* types, void** starts, std::size_t* sizes,
                             int call_unlocked, pulsar_ttab_fn fn);

// All entries with all four arrays, fn called after the lock is released: what
// pinning and scheduling use. fn's result, or -1 for an empty table.
int pulsar_ttab_for_all(pulsar_ttab_fn fn);

// Writes the table into the service log (the caller need not hold the lock).
void pulsar_ttab_dump();
