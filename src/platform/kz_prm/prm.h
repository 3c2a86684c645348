// libkz_prm: reliable, acknowledged messages between nodes over UDP.
//
// Our own stand-in for the platform's reliable-messaging library. One instance
// per process, used from one thread (the caller's select() loop); the library
// has no thread of its own.
//
// Node table. Peer-domain node numbers are mapped to addresses by a text file
// named by the environment variable "KZ_PRM_NODES" (default
// "/var/kz/cfg/kz_prm.nodes"). One line per address:
//
//     # node  IPv4-address  UDP-port
//     1       10.0.0.1      12347
//     2       10.0.0.2      12347
//
// '#' starts a comment; blank lines are ignored. A node may have several lines
// (several addresses); retransmissions take them in turn. Node numbers are
// 0..65535. A table with a malformed line, or with one address and port listed
// for two nodes, is refused as a whole. The file is read at init and read
// again by PrmRetry when it has changed (a table that fails to read keeps the
// old one in force).
//
// Identity. A datagram's sender is the node whose table line matches the
// datagram's source address and port; datagrams from any other source are
// dropped and reported as PRM_RECV_REFUSED. The local node is
// "KZ_PRM_LOCAL_NODE" when set, else the one node whose table port is the
// bound port and whose address is assigned to this host. Datagrams go out with
// the local node's first table address as source.
//
// Domain key. "KZ_PRM_KEY_FILE" names the domain key file (format in
// auth/domain_key.h: hexadecimal, 32 to 64 bytes, mode 0600, the process's
// user or root as owner), read at init; a file that is named but cannot be
// used fails the init with PRM_ECONFIG. Every node of a domain holds a copy of
// the same file. With a key the instance speaks only the keyed envelope
// (wire/datagram_format.h): every datagram carries the sender's node number
// and an HMAC-SHA256 with the key, and a datagram without it, made with
// another key, with a mac that does not match, or naming another node than
// the one its address belongs to, is refused (PRM_RECV_REFUSED). Since a
// played-back datagram still carries a good mac, data is taken only from the
// sending instance the node itself names, in an authenticated answer to a
// fresh challenge, as its current one: the first data of an instance not yet
// named waits (a few datagrams) for that answer, an earlier instance's
// datagrams never replace the current one, and a node that restarted is taken
// once it answers, whatever its clock. Without "KZ_PRM_KEY_FILE" the instance
// speaks the plain form, in which the source address is the only identity: a
// datagram from a node's address claiming a newer instance replaces that
// node's current one. That form is for a node alone (or nodes on a network no
// one else can send on); keyed and plain instances refuse each other's
// datagrams and say so in the trace.
//
// Decisions on the points the callers leave open:
// - Service name (PrmInit, PrmSRCInit): "port=N" or a decimal number is a UDP
//   port; otherwise a udp service looked up with getservbyname; failing that,
//   the local node's table port when "KZ_PRM_LOCAL_NODE" is set; failing that,
//   PRM_ENOSERVICE. The socket is bound to all addresses; a port already
//   bound fails with PRM_EPORTINUSE.
// - The descriptor handed out to select on is an epoll descriptor: readable
//   while a datagram waits on the UDP socket or a received message waits in the
//   library (read from the socket and not yet handled, or not yet taken), so
//   it stays readable as long as PrmRecvFrom has work;
//   it also becomes readable when a resend or a retry limit is due, so a
//   caller that calls PrmRecvFrom whenever it is readable gets its resends on
//   time. Once nothing is due it may still wake the caller once, for nothing.
// - PrmSet(intervalSecs, intervals, totalSecs, sendWindow): a destination that
//   has not acknowledged is sent again every intervalSecs; it fails once
//   intervals x intervalSecs have passed since its first transmission, or
//   totalSecs when that is above 0 and comes first (0 = no total limit).
//   sendWindow messages per destination are in flight at once (1..64); the rest
//   wait in order. Default (1, 2147483647, 0, 1): retry every second, forever.
// - Retransmission: PrmRetry and PrmRecvFrom resend what is due; PrmNextTime
//   says when that is, and the select descriptor wakes the caller then.
// - Results. Each send (PrmSendTo, PrmMcastTo, PrmSendMsg) is one use of its
//   handle with one result per destination; UseCnt counts down and 0 is the
//   final result of that send. Simple calls (PrmInit): a destination past the
//   retry limit gives RC PRM_RC_FAILED, Errno ETIMEDOUT and is done. SRC/DRC
//   calls: that result keeps the message (UseCnt counts it still outstanding)
//   until the caller answers PrmTryAgain (sent again, limit restarted) or
//   PrmGiveUp (dropped, no further result). A multicast names each
//   destination once (repeats in the array are ignored).
// - Callbacks run only inside PrmRecvFrom, PrmRetry, PrmDRCRedriveHB and
//   PrmDRCRemNode, on the caller's thread, after the library's own state is
//   consistent; a callback may call back into the library. PrmPurge(handle)
//   drops every send of the handle, including results not yet handed over:
//   once it returns no callback names that handle. Purging an unknown handle
//   does nothing and returns 0. A refused send leaves nothing behind.
// - Messages are delivered whole, at most once per instance of the receiving
//   process, in send order per sender and destination. A message is
//   acknowledged only once it waits for PrmRecvFrom, so an acknowledged
//   message is never lost by the library. With the simple calls acks ride on
//   data sent to the same node during the same call when there is some.
// - Datagrams made during a call are sent together at its end (or, while the
//   caller holds output, at its PrmFlush).
// - Messages are 0..15000 bytes; longer ones are refused (PRM_EMSGSIZE). The
//   library does not split messages; above the link MTU the kernel's IP
//   fragmentation carries the datagram. A received message longer than the
//   caller's buffer is dropped and reported as PRM_BADMSG.
// - The flag word of a send is carried to the receiver and returned in
//   PrmRecvFrom's flags output; the library gives its bits no meaning.
// - kz2PrmSetParameter: "mtu" and "removeFlagMask" are accepted and recorded
//   and change nothing; other names fail with PRM_EINVAL.
// - PrmMaxTrailerSize is 0: the library writes nothing behind callers' buffers.
// - No ICMP socket: *icmpSock, when asked for, is -1; PrmRecvICMP returns 0.
// - PrmSecStatus returns 1 and key version 1 while a domain key is in use,
//   else 0 and -1. Datagrams are authenticated, not encrypted.
// - Refused datagrams end no call: PrmRecvFrom reads on (up to 64 datagrams a
//   call) and returns PRM_RECV_REFUSED only when it found no message; the trace
//   names each kind of refusal at most once a second, with a count of the rest.
// - SRC and DRC calls share the instance, its socket and its port: whichever
//   init comes first opens it, the other returns the same descriptor. Peer
//   domain tokens are bare node numbers from the node table. DRC nodes are
//   added with PrmDRCAddNode and reached on this instance's own port.
// - Management domains (DRC). Nodes are heartbeaten on every address every
//   frequency seconds (PrmDRCTuneHeartbeat, 1 to kPrmMaxHbFrequency; default
//   1 s, sensitivity 4); a heartbeat carries the sender's user token
//   (PrmDRCInit's, read back with PrmDRCGetRemoteToken) and, when the sender
//   has a local private key, its signature. A node whose heartbeat is taken becomes reachable (node event
//   0x405; a heartbeat of a new instance of a reachable node gives 0x406 first),
//   one not heard for frequency x sensitivity unreachable (0x406), or for
//   sensitivity times its own interval when it heartbeats less often (every
//   heartbeat says its sender's interval: a management server tuned apart from
//   its nodes is not given up between its heartbeats); an address
//   heard lately is up, one not heard down (the IP status callback says each
//   change). Heartbeats are checked by the node's policy with the public key of
//   PrmDRCAddNode/PrmDRCChangePublicKey: 1 not at all; 2 a signed one must
//   verify when a key is known; 4 every one must be signed and verify. One that
//   does not verify makes the library call refresh_keys (at most once a
//   heartbeat interval per node) and check again when it reports a new remote
//   key; a reachable node that still fails gives 0x40D (unreachable, to be
//   suspended). A suspended node is neither sent to nor heard until
//   PrmDRCUnsuspendNode. PrmDRCRemNode gives 0x407 after the node's failures.
//   Datagrams from a node's address that fail the domain key's check, while
//   the node is not reachable, give 0x40E (at once, then at most once a
//   heartbeat limit while they go on), UseCnt the PrmKeyRefusal: the node
//   is not heard, and why. A reachable node's are only refused (a forged
//   source address must not make a node that is heard look gone).
//   Heartbeats count as PRM_RECV_HEARTBEAT from PrmRecvFrom when no message was
//   read. The key-cache context is accepted and not used: the domain key
//   authenticates messages, the host keys heartbeats.
//
// Fault injection for tests, read from the environment at init, off by default:
// "KZ_PRM_TEST_LOSS", "KZ_PRM_TEST_DUPLICATE", "KZ_PRM_TEST_REORDER" give the
// percentage (0..100) of outgoing datagrams dropped, sent twice, or held back
// behind later ones; "KZ_PRM_TEST_SEED" seeds the choice;
// "KZ_PRM_TEST_TIME_UNIT_MS" (1..1000) is what one second of PrmSet counts as.
// Tracing: "KZ_PRM_TRACE_FILE" names a file that trace lines are appended to
// (dropped and refused datagrams, refused sends, failed destinations, keyed
// instances learnt); PrmTraceOn(level) with level 2 adds every datagram.
//
// Every call below must be made from the one thread that uses the library;
// none blocks.
#pragma once

#include <sys/time.h>

#include <cstdint>

#include "platform/kz_prm/prm_types.h"

// The library's last error; set by every failing call.
extern int PrmErrno;

// Text for a PrmErrno value (library codes and system errno values); the text
// is static and lives for the process.
const char* PrmStrerror(int err);

// ---- simple calls (group daemon) ----

// Records a named tuning parameter; may be called before PrmInit.
int kz2PrmSetParameter(const char* name, long value);

// Opens the instance on the port of serviceName and stores the callback;
// *readSock gets the descriptor to select on; icmpSock may be null.
int PrmInit(const char* serviceName, PrmCallback_t callback, int* readSock, int* icmpSock);

// Sets the retry interval, retry count, total time and send window (see above).
int PrmSet(int intervalSecs, int intervals, int totalSecs, int sendWindow);

// Queues one message to one node; the bytes are copied before it returns.
// 0 = accepted (a result follows), non-zero = refused (no result follows).
int PrmSendTo(int node, const char* message, int length, int applHandle, unsigned long flags);

// Queues one message to nodeCnt nodes under one handle; one result per
// distinct destination, the last with UseCnt 0.
int PrmMcastTo(const int* node, int nodeCnt, const char* message, int length, int applHandle,
               unsigned long flags);

// Drops every send of applHandle and every result not yet handed over.
int PrmPurge(int applHandle);

// Resends what is due, fails what is past the limit, rereads a changed node
// table; may call the callback.
int PrmRetry(void);

// Number of destination copies not yet acknowledged or failed.
int PrmWaiting(void);

// Reads at most one message: *node the sender, *length buffer size in and
// message length out, *flags the sender's flag word (may be null). May call the
// callback for acknowledgements read on the way. Returns 0 or a PRM_RECV_* code.
int PrmRecvFrom(int* node, char* message, int* length, unsigned long* flags);

// 1 when messages already read from the socket wait for PrmRecvFrom (costs
// no system call), else 0: a caller may read on while it is 1 and leave what
// the socket holds to its next wake-up.
int PrmMessagesWaiting(void);

// PrmHoldOutput(1): the datagrams that later calls make (new messages and
// acks) wait in the library until PrmFlush, so that what a caller sends and
// acknowledges during one pass of its loop shares datagrams; resends still
// go at the end of the call that makes them. PrmHoldOutput(0) flushes and
// returns to sending at the end of every call. A caller that holds must call
// PrmFlush before it waits (PrmOutputHeld says whether there is anything).
int PrmHoldOutput(int on);
int PrmFlush(void);
int PrmOutputHeld(void);

// Serves the ICMP socket; there is none, so this returns 0.
int PrmRecvICMP(void);

// Room the library may use behind each caller buffer (0).
int PrmMaxTrailerSize(void);

// Frees a buffer that the library allocated; it hands out none, so this does nothing.
void kz2PrmMsgFree(char* msg);

// Returns 1 and the key version when a domain key is in use, else 0 (*keyVersion -1).
int PrmSecStatus(int* keyVersion);

// Copies the instance's counters; PRM_ENOTINIT before an init.
int kz2PrmGetStats(PrmStats* stats);

// What the domain key's check made of the datagrams of peer-domain node
// `node` (its refusals since the last one that passed). PrmRecvFrom's -3
// with PrmErrno PRM_EKEYCHECK names the node of such a refusal. A key file
// replaced on disk is taken within a few seconds, and what the old key
// refused is forgotten then.
int kz2PrmKeyCheck(int node, PrmKeyCheck* check);
// The domain key file in use ("" without a key).
const char* kz2PrmKeyFile(void);

// ---- SRC/DRC calls (monitoring daemon) ----

// Opens (or joins) the instance for the peer domain. portArg is "port=N" with
// an already bound UDP socket in *socket (the library takes it over), or a
// service name with *socket -1. *socket gets the descriptor to select on.
// flags bit 1: security-error callback (recorded; nothing to report yet).
int PrmSRCInit(const char* portArg, PrmCallback_t callback, int* socket, int reserved, int flags);

// Opens (or joins) the instance for management domains; nodes come from
// PrmDRCAddNode. userToken is what peers read with PrmDRCGetRemoteToken; the
// local private key (copied) signs heartbeats; refreshKeys and ipStat are
// called as described above.
int PrmDRCInit(const char* portArg, PrmCallback_t callback, int* socket, int reserved,
               uint64_t* ownNodeId, PrmGetTokenFromId_t getToken, int userToken, void* keyCacheCtx,
               PrmRefreshKeys_t refreshKeys, const sec_key_s* localPrivateKey, int flags,
               PrmIpStatCallback_t ipStat);

// Adds a management-domain node (token with domain bits) and its addresses
// (IPv4, network order, at most 64) with its policy (1, 2, 4) and public key.
int PrmDRCAddNode(int token, uint64_t* nodeId, const uint32_t* addresses, int count, int policy,
                  const sec_key_s* key);
// Adds one address of a DRC node; *state 1 up (heard lately), 0 down.
int PrmDRCAddIPAddr(int token, uint32_t address, int* state);
int PrmDRCRemIPAddr(int token, uint32_t address);
// Removes a DRC node; its pending messages fail for good (Errno PRM_ERRNO_GONE)
// through the callback during this call.
int PrmDRCRemNode(int token, void* entry);
int PrmDRCChangePublicKey(int token, const sec_key_s* key);
int PrmDRCChangePrivateKey(void* context, const sec_key_s* key);
int PrmDRCTuneHeartbeat(PrmHBTuning tuning);
int PrmDRCGetRemoteToken(int token, int* level);
int PrmDRCNodeRecovered(int token);
int PrmDRCSuspendNode(int token);
int PrmDRCUnsuspendNode(int token);
// When heartbeats or a time-out are next due; tv_sec -1 = no DRC node.
int PrmDRCNextHBTime(struct timeval* delay);
int PrmDRCRedriveHB(void);

// Queues the concatenation of count buffers (1..16) as one message to token.
int PrmSendMsg(int token, const PrmBuffer* buffers, int count, int applHandle, unsigned long flags);

// Delay until the next retransmission or limit is due; tv_sec -1 = nothing due.
int PrmNextTime(struct timeval* delay);

// Answers a held failure (SRC/DRC): send it again, restarting its limit.
int PrmTryAgain(PrmResult_t result);
// Answers a held failure: drop it; no further result for it.
int PrmGiveUp(PrmResult_t result, int reserved);

void PrmTraceOn(int level);
void PrmTraceOff(void);
