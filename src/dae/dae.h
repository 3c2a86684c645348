// dae_*: turns a freshly started program into a daemon the way the subsystem
// controller expects, and carries the controller's requests to it.
//
// A program records with the dae_init_* calls what it wants for each kind of
// parent (controller 1, inetd 2, other 4), then calls dae_init once, in its
// only thread, before it starts any other. After that it calls dae_OPCTL_req
// whenever the controller descriptor is readable; the callbacks it recorded
// run inside that call, on that thread, and may write into the reply with the
// output functions below (and only there). Signal-channel callbacks and the
// stop-cancel callback run as signal handlers.
//
// Decisions of this library:
// - The controller is recognised by the master's program name
//   OPCTL_MASTER_NAME (platform/opctl/opctl.h).
// - Requests are served only when they come from the controller: on the
//   socket channel the kernel's credentials of every datagram must show uid 0
//   and the controller's process id (the parent found by dae_init); on the
//   queue channel the queue must belong to root, not be writable by others,
//   and its last sender must be the controller. Anything else is dropped with
//   a trace line.
// - The request buffer holds the largest request the controller sends (the
//   156-byte record and up to OPCTL_MAX_REQ_DATA bytes of data), whether or
//   not an other-request callback is recorded, so a numbered request is always
//   answered; longer datagrams are dropped with a trace line.
// - A printf text longer than 4095 bytes is cut at the last whole character.
// - Trace lines of the library go to the hook set with dae_set_trace, else
//   to syslog (facility daemon, priority warning).
#pragma once

#include <cstdarg>

// Parent kinds, as bits.
constexpr int DAE_P_OPCTL = 1;
constexpr int DAE_P_INETD = 2;
constexpr int DAE_P_OTHER = 4;

// Signal-channel callbacks (signal handlers: they receive the signal number).
struct dae_req_sig {
  void (*dae_stop_normal)(int);
  void (*dae_stop_forced)(int);
  void (*dae_stop_cancel)(int);
};

// Socket and queue channel callbacks, in the library's order.
struct dae_req_sock {
  void (*dae_stop_normal)();
  void (*dae_stop_forced)();
  void (*dae_stop_cancel)(int signo);  // also the SIGTERM handler
  void (*dae_trace_begin)(int long_trace);
  void (*dae_trace_end)();
  void (*dae_refresh)();
  void (*dae_long_status)();
  // action, parm1, parm2, data text (terminated after its last byte, or null), its length;
  // 0 success, else the request is answered -9129.
  int (*dae_other_req)(short action, short parm1, short parm2, const void* data, int length);
};
using dae_req_msq = dae_req_sock;

// Why dae_init failed. Each text is cut to its size less one and terminated.
struct dae_error_detail {
  char dae_routine[20];
  char dae_error_string[80];  // a DAE_EM_* name, or "<call> failed: <error text>"
  char dae_filename[20];
  char dae_fileversion[10];
  long dae_fileline;  // 0 when no error is set
};

enum dae_psalloc {
  DAE_A_DONT_CARE = 0,
  DAE_A_LATE_TRY = 1,
  DAE_A_EARLY_TRY = 2,
  DAE_A_LATE = 3,
  DAE_A_EARLY = 4,
  DAE_A_INVALID = 5,
};

// dae_init results (see the table in the documentation of the library):
// 0 ok, 1 second call, 2 bad mask, 3 parent kind not allowed, 4 parent
// detection failed, 5 migration, 6 session, 7 sigaction, 9 descriptors 0-2,
// 10 chdir, 11 controller channel, 12 hard paging-space mode, 13 mode above 4,
// 15 no exclusivity file or id, 16 semaphore errors, 17 another instance runs.
constexpr int DAE_RC_EXCLBUSY = 17;

// A process as /proc shows it. state: 4 running, sleeping or in disk wait;
// 3 stopped; 2 zombie; 0 anything else.
struct dae_procinfo {
  long pid;
  long ppid;
  long sid;
  long pgrp;
  long uid;
  int state;
  unsigned long flags;
  long tty;
  char comm[16];
};

// ---- recording (each ignored once dae_init has run; call before it, single-threaded)
int dae_init_psalloc(int parents, int mode, int a, int b);
int dae_init_lowps(int parents, void (*handler)(int), int flag);
int dae_init_prevent_zombies(int parents, int restart);
// file must stay valid until dae_init returns; the low byte of id must not be 0.
int dae_init_exclusive(int parents, const char* file, int id);
int dae_init_keep_files_open(int parents);
int dae_init_OPCTL_sig(int sigNormal, int sigForced, const dae_req_sig* callbacks, int restart);
int dae_init_term_sig(void (*handler)(int), int restart);
// *fd at this time is the requested descriptor (negative: any); it receives the channel at dae_init.
int dae_init_OPCTL_msq(int* fd, int key, int type, const dae_req_msq* callbacks, int restart);
int dae_init_OPCTL_sock(int* fd, const dae_req_sock* callbacks, int restart);
int dae_init_OPCTL_sock_block();

// ---- start-up and queries
// *parents: allowed mask in, the actual kind's bit out (0 when detection failed).
// Returns 0 or a result code; *detail (may be null) says why. errno is kept.
int dae_init(int* parents, dae_error_detail* detail);
// The calling process is the one dae_init daemonised (not a child forked later).
int dae_process_is_the_daemon();
// Waits for any signal with an empty SIGCONT handler, then restores SIGCONT.
void dae_pause_for_debugger();
// Reads /proc for pid; 1 on success, -1 on failure.
int dae_getprocs(int pid, dae_procinfo* record);

// ---- controller requests (daemon process, the serving thread)
// Reads and serves one request from the channel; errno is kept.
void dae_OPCTL_req();

// Reply output: each returns the length of the text handed in, or -1 when no
// request is being served (status and margin: no long status), for a margin
// text with '%', or for a character that cannot be placed. errno is kept.
int dae_inform_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int dae_inform_vprintf(const char* fmt, va_list ap);
int dae_inform_puts(const char* text);
int dae_inform_flush();
int dae_error_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int dae_error_vprintf(const char* fmt, va_list ap);
int dae_error_puts(const char* text);
int dae_status_printf(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
int dae_status_vprintf(const char* fmt, va_list ap);
int dae_status_puts(const char* text);
int dae_status_flush();
int dae_margin_printf(int margin, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
int dae_margin_vprintf(int margin, const char* fmt, va_list ap);
int dae_margin_puts(int margin, const char* text);

// During a long status: appends the controller's short status of this
// subsystem. 0, or -1 outside a long status.
int dae_status_short();
// This daemon's subsystem name as the controller knows it, newly allocated
// with malloc (the caller frees it), or null. Blocks on the controller.
char* dae_subsysname();

// Where the library's own trace lines go (null: syslog). Called with one
// line without its line end, on whichever thread traced.
void dae_set_trace(void (*hook)(const char* line));
