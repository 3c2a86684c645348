// libopctl: the client library of the subsystem controller.
//
// The controller is a root master daemon ("opctlmd") that starts, stops,
// traces, refreshes and queries the subsystems defined to it. Programs reach it
// through these calls; daemons it starts answer its requests through
// opctlrrqs/opctlsrpy (normally by way of the dae_* library).
//
// Decisions this stand-in makes where the callers leave things open:
// - The master's program name is OPCTL_MASTER_NAME ("opctlmd"); the daemon
//   library compares a parent's command name with it over 8 bytes.
// - Only the local host is served: host must be null, "" or "localhost",
//   anything else is OPCTL_EHOST. startFrom, stopFrom and restart are ignored.
// - Only root may send requests; the master checks the kernel's credentials
//   of every connection as it accepts it and answers any other user
//   OPCTL_EPERM at once, so such connections never hold one of the master's
//   request slots.
// - A master whose request slots are all held by root callers that have not
//   sent their request yet answers a further caller OPCTL_EBUSY at once; the
//   library tries again every 50 ms for up to "OPCTL_BUSY_WAIT" seconds
//   (default 10) before it returns that code. A busy master is running:
//   "opctl master start" never starts a second one.
// - Subsystem names are at most OPCTL_NAME_MAX characters (a group name: the
//   0x01 byte and as many); a longer one is OPCTL_ENAMELONG for every call.
// - Status entries: the first is a heading (objtype OPCTL_OBJ_HEADING); each
//   subsystem entry has objtype 17 (daemon long-status text lines objtype 0), the subsystem name in objname and
//   objtext "<pid> <pid> <group> <state>" ("-" for no group, pid 0 when not
//   running). The pid stands first for readers that take the number at the
//   start of objtext and again second for readers that skip one word.
// - Status codes: 1 active, 2 inoperative, 3 stopping (a stop was sent and the
//   process has not ended yet). 4, 5, 6 and 11 are never reported.
// - A name starting with the byte 0x01 names a group: status lists its
//   members (possibly none), start starts the inoperative ones, stop stops
//   the active ones. Name "" with pid 0 asks for every subsystem.
// - opctlstat pages through the continuation word: on return it is 0 when the
//   reply is complete, otherwise a cursor (never 3) to pass back for the next
//   page. A cursor unknown to the master (expired after OPCTL_CURSOR_TTL
//   seconds, or the master restarted) is answered -9056: ask again from 3.
// - opctlstop is synchronous for the socket and queue channels: it returns
//   after the daemon answered the stop request (its rtncode), -9017 when the
//   daemon ended first, -9011 when it did not answer in OPCTL_REPLY_TIMEOUT
//   seconds. Signal-channel subsystems are stopped with their normal or
//   forced signal (defaults SIGTERM and SIGKILL). A cancel stop sends SIGTERM
//   to any subsystem and SIGKILL after OPCTL_CANCEL_GRACE seconds.
// - Codes accepted by callers as "not an error" for a stop: -9004 not active,
//   -9006 no subsystem with that pid, -9014 a group without active members,
//   -9017 the daemon ended before it answered, -9036 the channel cannot carry
//   the request, -9044 a stop is already in progress.
// - opctlsrqt/opctlsrqt_r: the first call (*cont == 3) sends the request and
//   waits for the daemon's complete answer. The reply buffer then holds the
//   daemon's final reply (rtncode, error text in rtnmsg); the result is 0 when
//   that rtncode is 0, else the rtncode (or a controller code). When the daemon
//   also sent informational (cont 1) or status (cont 2) packets, *cont is left
//   non-zero and each further call returns the next of them in the order sent,
//   until *cont is 0. The state lives in *handle (_r; allocated on first use,
//   kept by the caller for the process' life) or in per-thread storage.
// - The "start as well" flag is OPCTL_START_ALSO (1): an inoperative subsystem
//   is started before the request is delivered.
// - The request text after the 38-byte subreq (at most OPCTL_MAX_REQ_DATA
//   bytes) reaches the daemon byte for byte.
#pragma once

#include <sys/types.h>

#include "platform/opctl/opctl_records.h"

// The master's program name: at most 7 characters (compared over 8 bytes).
#define OPCTL_MASTER_NAME "opctlmd"
static_assert(sizeof(OPCTL_MASTER_NAME) <= 8);

constexpr int OPCTL_DVERSION = 1;

// subreq.object / statcode.objtype
constexpr int OPCTL_OBJ_TEXT = 0;     // a line of a daemon's long status
constexpr int OPCTL_OBJ_HEADING = 1;  // the heading of a status reply
constexpr int OPCTL_OBJ_SUBSYS = 17;

// subreq.action
constexpr int OPCTL_ACT_STOP = 1;
constexpr int OPCTL_ACT_STATUS = 2;
constexpr int OPCTL_ACT_TRACE = 4;
constexpr int OPCTL_ACT_REFRESH = 5;
constexpr int OPCTL_ACT_FIRST_OTHER = 256;

// Stop types (opctlstop stopType, stop request parm1 for the first two).
constexpr short OPCTL_STOP_NORMAL = 0;
constexpr short OPCTL_STOP_FORCED = 1;
constexpr short OPCTL_STOP_CANCEL = 2;

// Continuation words.
constexpr int OPCTL_CONT_NEW = 3;
constexpr int OPCTL_CONT_FINAL = 0;
constexpr int OPCTL_CONT_INFO = 1;
constexpr int OPCTL_CONT_STATUS = 2;

// Status codes.
constexpr int OPCTL_ST_ACTIVE = 1;
constexpr int OPCTL_ST_INOPERATIVE = 2;
constexpr int OPCTL_ST_STOPPING = 3;

// Channel kinds of a definition.
constexpr int OPCTL_CHAN_SIGNALS = 0;
constexpr int OPCTL_CHAN_MSGQUEUE = 1;
constexpr int OPCTL_CHAN_SOCKET = 2;

constexpr int OPCTL_START_ALSO = 1;

// Limits of names and texts.
constexpr int OPCTL_NAME_MAX = 29;
constexpr int OPCTL_PATH_MAX = 255;
constexpr int OPCTL_TEXT_MAX = 1023;  // arguments text, environment text
constexpr int OPCTL_MAX_SUBREQ = 2000;  // subreq and its data text
constexpr int OPCTL_MAX_REQ_DATA = OPCTL_MAX_SUBREQ - static_cast<int>(sizeof(subreq));
constexpr int OPCTL_MAX_DATAGRAM = OPCTL_HDR_SIZE + OPCTL_MAX_SUBREQ;

// Result codes (0 is success; opctlstrt returns a pid >= 0 on success).
enum : int {
  OPCTL_OK = 0,
  OPCTL_ENOMASTER = -9001,   // the master is not running or cannot be reached
  OPCTL_EPERM = -9002,       // only root may send requests
  OPCTL_EBADREQ = -9003,     // malformed request or argument
  OPCTL_ENOTACTIVE = -9004,  // the subsystem is not active
  OPCTL_ENOSUBSYS = -9005,   // no subsystem of that name is defined
  OPCTL_ENOPID = -9006,      // no subsystem runs with that pid
  OPCTL_EBADDEF = -9007,     // invalid definition (name, path, texts, channel)
  OPCTL_EDEFSFILE = -9008,   // the definitions file could not be written
  OPCTL_EEXISTS = -9009,     // a subsystem of that name is already defined
  OPCTL_ESTART = -9010,      // the program could not be started
  OPCTL_ETIMEOUT = -9011,    // the daemon did not answer in time
  OPCTL_ESMALL = -9012,      // the reply does not fit in the caller's buffer
  OPCTL_EACTIVE = -9013,     // refused while the subsystem runs
  OPCTL_ENOMEMBER = -9014,   // the group has no member in the needed state
  OPCTL_EDIED = -9017,       // the daemon ended before it answered
  OPCTL_EHOST = -9019,       // only the local host is served
  OPCTL_ESEND = -9020,       // the request could not be handed to the daemon
  OPCTL_ENAMELONG = -9021,   // the subsystem name is longer than OPCTL_NAME_MAX
  OPCTL_EBUSY = -9022,       // the master is busy with other callers; try again
  OPCTL_EALREADY = -9029,    // the subsystem is already active
  OPCTL_ECHANNEL = -9036,    // the subsystem's channel cannot carry this request
  OPCTL_ESTOPPING = -9044,   // a stop is already in progress
  OPCTL_EAGAIN = -9056,      // ask again (from continuation 3)
  OPCTL_EINTERNAL = -9060,   // the master failed internally
  OPCTL_EACTION = -9087,     // daemon: unsupported action or parameter
  OPCTL_EUNSUPP = -9129,     // daemon: wrong object, no callback, or the callback failed
};

// A short text for a result code, for messages; never null.
const char* opctl_strerror(int rc);

// Status of subsystems (by name, group "\x01name", or pid with name "").
// *replyLength holds the buffer size on entry (at least 218) and the used
// length on return; *continuation is 3 for a new query. Blocks until the master
// answers; safe from any thread (no shared state).
int opctlstat(const char* host, const char* subsystemName, int pid, short* replyLength,
              statrep* reply, int* continuation);

// Stops a subsystem (or the active members of a group, or the subsystem with
// pid when the name is empty). Blocks until the daemon acknowledged (see
// above); the final reply is copied into *reply when *replyLength allows.
// Safe from any thread, also while another thread serves the daemon's own
// channel.
int opctlstop(const char* host, const char* subsystemName, int pid, short stopType,
              short* replyLength, opctlrep* reply, int stopFrom);

// Starts a subsystem; environment and arguments are texts of blank-separated
// words (quotes group, "" is an empty word) added after the definition's own.
// Returns the new pid, 0 for a group, or a negative code (-9029 already active).
int opctlstrt(const char* host, const char* subsystemName, const char* environment,
              const char* arguments, unsigned restart, int startFrom);

// Sends a request (a subreq of reqlen bytes, data text after its 38) to a
// subsystem and returns its answer as described above. handle points to the
// caller's state pointer (null pointer: per-thread state).
int opctlsrqt_r(const char* host, const char* name, pid_t pid, short reqlen, const char* subreq,
                short* replen, char* replybuf, int startitallso, int* cont, char** handle);

// As opctlsrqt_r with per-thread state; reserved must be 0.
int opctlsrqt(const char* host, const char* name, pid_t pid, short reqlen, const char* subreq,
              short* replen, char* replybuf, int startitallso, int reserved, int* cont);

// Registers a received request for replying. Returns a handle (> 0) that
// opctlsrpy takes, or OPCTL_EBADREQ when the request names no usable reply
// socket. Handles are table slots; the final reply (cont 0) frees the slot,
// and when all slots are taken the oldest is reused. Thread-safe.
int opctlrrqs(const opctlreq* request);

// Sends one reply packet (an opctlrep or a statrep of length bytes, whose
// hdr.cont says what it is) for a registered request; the header's address and
// token are filled from the handle. flags must be 0. Never blocks for long
// (non-blocking send). Returns 0 or a negative code. Thread-safe.
int opctlsrpy(int handle, void* reply, int length, int flags);
