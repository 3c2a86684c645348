// The daemon's connections to its resource managers: the listening socket on
// which a starting manager announces itself, the lock-file test, the connection
// to each manager's own socket with its retries, the per-manager send queue
// written as streams of the resource-manager protocol (proto/rm_stream), the
// reading and dispatching of the manager's streams, the daemon's own
// notifications, node and address status for the managers that ask, and what a
// lost connection fails or starts again. Also the start of a manager process from
// its definition's start command. Main thread.
//
// The layers above register the handlers of the managers' notifications and
// responses, and hooks for what a connection, a loss and a drained queue mean to
// the commands and instances they keep.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "proto/rm_stream/rm_view.h"
#include "tavd/alloc/stream_io.h"
#include "tavd/alloc/xmit.h"
#include "tavd/core/dispatch.h"

struct rsrc_mgr_ctrl;
struct routing_elem;

// State flags of a manager's connection.
enum : std::uint16_t {
  RMC_COUNTERS = 0x0001,      // a class of it observes values through shared memory
  RMC_CONNECTING = 0x0002,
  RMC_CONNECTED = 0x0004,
  RMC_RETRY_SCHEDULED = 0x0008,
  RMC_READY = 0x0010,         // its segment notification came: binds and commands flow
  RMC_ON_CMD_QUEUE = 0x0040,
  RMC_WRITE_PENDING = 0x0080,
  RMC_WINDOW_OPEN = 0x0100,
  RMC_DROPPING = 0x0200,      // close once the queued output is written; input ignored
  RMC_STARTED_ONCE = 0x0400,  // started or connected at least once
  RMC_DISCONNECT_DONE = 0x0800,
  RMC_PER_CLUSTER = 0x1000,
  RMC_CLOSE_REQUESTED = 0x2000,
};

// Block kind of a one-message transmit block the manager layer queues.
inline constexpr std::uint8_t XCB_RM_MESSAGE = 11;

// A dump file of a rejected stream, as written (rm_dump.h).
struct rm_dump_file {
  std::string path;
  std::size_t bytes = 0;
};

struct rm_conn {
  std::uint16_t flags = 0;
  std::uint32_t attempts = 0;
  pid_t child_pid = 0;
  int child_status = -1;          // the last reaped start command's wait status
  xcb_list xmit;                  // queued messages, in order
  xmit_cb* in_flight = nullptr;   // last block of a partly written stream
  stream_in in;                   // the stream being read
  std::vector<std::uint16_t> pending_binds;
  std::uint32_t pending_idents = 0;
  routing_elem* stalled_head = nullptr;  // commands held back until the queue drains
  routing_elem* stalled_tail = nullptr;
  std::uint32_t starts = 0;       // start commands run
  std::uint32_t connects = 0;
  std::uint32_t rejects = 0;
  bool lost = false;              // a loss was handled since the last connection
  std::vector<rm_dump_file> dumps;  // of rejected streams, oldest first
  std::size_t dump_bytes = 0;
  dispatch_due reply;             // the answer to the commands sent last
};

// The connection state of a manager (made on first use; rsrc_mgr_ctrl::rm_state).
rm_conn* rm_state(rsrc_mgr_ctrl* rm);

// Handlers of a manager's messages: 0, a positive rejection code, or a negative
// code (the connection is dropped without a dump), as rm_stream.h lists them.
typedef int (*rm_msg_handler)(rsrc_mgr_ctrl* rm, const rmp::View& msg);
// Row by the low 12 bits of the code (notifications 0x2001 to 0x200b, responses
// 0x4001 to 0x4024); a row set again replaces its handler.
void rm_set_notification_handler(std::uint16_t code, rm_msg_handler h);
void rm_set_response_handler(std::uint16_t code, rm_msg_handler h);

struct rm_hooks_t {
  // The connection was made again after a loss had been handled.
  void (*connected)(rsrc_mgr_ctrl* rm) = nullptr;
  // The connection is lost or was never made: fail the manager's pending work (its
  // instances, the commands sent to it, stalled and waiting ones).
  void (*disconnected)(rsrc_mgr_ctrl* rm, int segment_damaged) = nullptr;
  // The send queue drained after the socket had blocked: stalled commands may go.
  void (*drained)(rsrc_mgr_ctrl* rm) = nullptr;
  // A command's own transmit block has been written (or dropped with the queue).
  void (*command_sent)(xmit_cb* xcb) = nullptr;
};
extern rm_hooks_t rm_hooks;

// ---- the stream (resource-manager protocol, daemon side)
// Builds the stream header for the queued blocks after the one in flight.
void make_msg_stream_hdr(rsrc_mgr_ctrl* rm);
// Splits a complete stream into its messages and dispatches them; 0 or the first
// non-zero result. A rejection is dumped and logged (2610-214). The queued client
// responses are completed in every case.
int parse_rsp_msg(rsrc_mgr_ctrl* rm, const std::uint8_t* stream, std::size_t length);
int tav_process_notify(rsrc_mgr_ctrl* rm, const rmp::View& msg);
int tav_process_response(rsrc_mgr_ctrl* rm, const rmp::View& msg);

// ---- connections
void tav_make_Unix_server();
void tav_check_locks(int manager, int pass);
// 1 running, 0 not running, -1 the test failed.
int check_rm_lock(rsrc_mgr_ctrl* rm);
void connect_to_rm(rsrc_mgr_ctrl* rm);
// Writes the queued messages (from_write_ready: the write-ready callback).
void tav_send_cmd(rsrc_mgr_ctrl* rm, int from_write_ready);
void tav_close_immediate(rsrc_mgr_ctrl* rm);
void tav_connect_clean(rsrc_mgr_ctrl* rm);
void process_disconnect(rsrc_mgr_ctrl* rm, int segment_damaged);
// The control loop's turn of a manager on command_queue.
void rm_command_step(void* manager);

// Queues a finished message of the daemon (notification or command group) as its
// own transmit block; the manager goes on command_queue.
void tav_queue_message(rsrc_mgr_ctrl* rm, const rmp::Bytes& message);
// Queues a command's own transmit block (kept by its owner: not freed when sent).
void tav_queue_command_xcb(rsrc_mgr_ctrl* rm, xmit_cb* xcb);
void queue_client_ID_to_rm(rsrc_mgr_ctrl* rm);
void tav_queue_shmseg_ID_to_rm(rsrc_mgr_ctrl* rm, int id);
void tav_queue_error_to_rm(rsrc_mgr_ctrl* rm, std::uint32_t kind, std::uint32_t code);
void tav_queue_recov_cmplt_to_rm(rsrc_mgr_ctrl* rm, std::uint16_t class_id);
void tav_queue_msg_to_rm(rsrc_mgr_ctrl* rm, std::uint32_t type, std::uint32_t word, const rmp::Bytes& data);
// Adds a class to the manager's pending binds (sent when it is ready).
void rm_add_pending_bind(rsrc_mgr_ctrl* rm, std::uint16_t class_id);
// Puts the manager on command_queue unless it is there or waits for the socket.
void rm_queue_for_send(rsrc_mgr_ctrl* rm);

// Commands held back until the queue drains (elements of pool 0).
void rm_stall(rsrc_mgr_ctrl* rm, routing_elem* e);
routing_elem* rm_take_stalled(rsrc_mgr_ctrl* rm);

// Cluster configuration, IP and node status to the managers that ask.
void tav_send_clcfg_status();
void tav_send_ip_status(std::uint16_t node, const std::uint32_t* address, rsrc_mgr_ctrl* rm);
void tav_send_node_status(int domain, std::uint16_t node, rsrc_mgr_ctrl* rm);

// ---- starting managers
// A command needs the manager: 0 (started, or running, starting or waiting for
// its start window), or -1 when it has no definition or its start command or
// directories could not be used (its window is open and closes as usual, failing
// what waits). A manager that holds
// its lock is connected to instead. A manager whose start command has run before
// runs it again only when it is known not to run (its process ended, or it holds
// no lock and no window is open).
int tav_start_rm(rsrc_mgr_ctrl* rm);
// After a lost connection: a manager whose own process ended is started again
// when rm_ended says so, else left to the next command; another one gets a
// start window in which it may announce itself again, and one this daemon did
// not start is looked at by its lock a second later.
void rm_after_loss(rsrc_mgr_ctrl* rm);
// A manager this daemon did not start is known to have ended (its lock is
// free): its start window closes, the commands waiting for it start it again,
// and without any rm_ended decides.
void rm_gone(rsrc_mgr_ctrl* rm);
// The manager has ended (reaped with exit status 0 or by a signal, or found
// without its lock): started again while its start condition holds (or, with
// none, while it carries AutoStart), at once after a steady run, else after a
// pause that doubles up to a minute. A child not reaped yet is left to the reaping.
void rm_ended(rsrc_mgr_ctrl* rm);
// A connection to the manager was made (what an ended child of this daemon
// left is forgotten when the manager connected is another process).
void rm_connected_to(rsrc_mgr_ctrl* rm);
// Whether the manager's start condition holds now (with none: whether it carries
// AutoStart); AutoStart follows the condition's answer.
bool rm_start_condition_holds(rsrc_mgr_ctrl* rm);
// Whether a command for the manager may start it now (see tav_start_rm): neither
// connected nor connecting, no start window, no start command running.
bool rm_startable(rsrc_mgr_ctrl* rm);
void tav_bury_them();
// The program and arguments of a start command (at most 50 arguments after the
// program and 4096 bytes of argument text; further words are left out). False for
// a command without a program or with a program path beyond 255 characters.
struct start_command {
  std::string path;
  std::vector<std::string> argv;  // argv[0] the program's last path component
};
bool parse_start_command(const std::string& text, start_command* out);

// The long status report's lines of the managers; the registration of the layer.
void status_resource_managers();
void tavd_rmconn_register();
// Closes every connection without failing anything (tests).
void rm_reset_for_testing();
