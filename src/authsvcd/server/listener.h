// The daemon's local server socket and the listener loop on the main thread.
//
// The listener accepts connections, takes each client's identity from the
// kernel (SO_PEERCRED) and collects its request frame without ever blocking:
// every connection being read is one entry of one poll(), and only a
// complete frame is queued for a worker. So a client that is slow or silent
// holds no worker and delays nobody. Root's client has 300 seconds for its
// frame, as a frame always had. A client of another user is dropped when it
// has not sent its whole frame within kOtherFrameSeconds: a connection being
// read holds one of the places below, and a local user who opens its share
// of them and sends nothing, or a byte at a time, would keep them for as
// long as the bound allows, while a real client sends its request at once;
// so for them the bound covers the whole frame, not each wait. A frame longer
// than kMaxFrameBody is not read at all. At most kMaxPending connections are
// read at once, kMaxPendingPerUser of them for one user other than root,
// and root always keeps kRootReserve of the places; a connection beyond
// those is answered busy. When the process has no descriptor left for a new
// connection, accepting pauses for a moment (the connection waits in the
// backlog); the daemon raises its descriptor limit at start for that reason.
// A request that arrives alone while the daemon is idle is served by the
// listener itself rather than handed to a worker (the hand-off costs a
// wake-up on the request's way); while any request is queued or in service,
// or several are ready at once, they all go through the queue.
#pragma once

#include <string>

namespace cas {
constexpr int kMaxPending = 1024;
constexpr int kMaxPendingPerUser = 64;
constexpr int kRootReserve = 128;
constexpr int kRootFrameSeconds = 300;
constexpr int kOtherFrameSeconds = 10;
// The time a client has for its request frame, and to take its reply.
inline int frame_seconds(unsigned uid) { return uid == 0 ? kRootFrameSeconds : kOtherFrameSeconds; }
constexpr int kListenBacklog = 128;
// How long the listener leaves new connections in the backlog after accept()
// found no descriptor or memory for one.
constexpr int kAcceptPauseMs = 100;
}  // namespace cas

// The socket file's descriptor (-1 when closed) and path.
extern int udsocket;
extern char udsfilename[4097];

// Creates, binds (mode 0666) and listens. A socket file already there is
// replaced only when no daemon answers on it: a second daemon never takes
// over the socket of one that runs. 0, 10 or 105.
int cas__make_unix_server();

// The listener loop; returns only after the orderly stop began (then every
// connection it was reading is closed).
void cas__listen_for_requests();

// Wakes the listener so it sees the stop (any thread, also a signal handler).
void cas__wake_listener();

// Removes socket files left in the client socket directory.
void cas__clean_client_udsockets();

// Closes the server socket and removes its file (the orderly stop).
void cas__close_unix_server();
