// Records, callback types and result codes of the reliable-messaging library.
// Shared by the simple calls (PrmInit ...) and the SRC/DRC calls (PrmSRCInit,
// PrmDRCInit ...); see prm.h for the calls themselves.
#pragma once

#include <cstdint>

// One completion result, handed to the caller's callback by value.
// Node: node number (simple and SRC calls) or token with domain bits (DRC).
// ApplHandle: the handle given with the send (opaque to the library).
// RC: 0 delivered; PRM_RC_FAILED a failed destination; PRM_RC_NODE_EVENT a
//     node event (DRC only, Errno holds the event).
// Errno: 0 on success; a system errno (ETIMEDOUT after the retry limit) or
//     PRM_ERRNO_GONE when the destination was removed for good.
// UseCnt: uses of the handle still outstanding after this one; 0 = final.
struct PrmResult_t {
  int32_t Node;
  int32_t ApplHandle;
  int32_t RC;
  int32_t Errno;
  int32_t UseCnt;
};
typedef PrmResult_t _PrmResult;  // the name the group daemon uses

typedef void (*PrmCallback_t)(PrmResult_t result);

// DRC support callbacks (monitoring daemon).
typedef int (*PrmGetTokenFromId_t)(uint64_t* nodeId, int* token);
typedef int (*PrmRefreshKeys_t)(int token, int* status);
typedef void (*PrmIpStatCallback_t)(int token, uint32_t address, int state);

// One piece of a gathered message (PrmSendMsg).
struct PrmBuffer {
  const void* base;
  int32_t length;
};

// Heartbeat tuning for PrmDRCTuneHeartbeat: frequency in seconds, sensitivity in
// missed heartbeats; the two reserved fields must be 0.
// The longest interval this system configures (ZEQ.FleetCtrl's Frequency):
// no tuning goes above it, and a heartbeat that says a longer one is waited
// for as if it said this (one peer cannot make the others wait longer).
inline constexpr int32_t kPrmMaxHbFrequency = 899;
struct PrmHBTuning {
  int32_t frequency;
  int32_t sensitivity;
  int32_t reserved1;
  int32_t reserved2;
};

// Why a node's datagrams fail the domain key's check (PRM_EVENT_KEY_REFUSED).
enum PrmKeyRefusal : int32_t {
  PRM_KEY_OTHER = 1,      // made with another domain key
  PRM_KEY_PLAIN = 2,      // plain: the sender has no domain key
  PRM_KEY_KEYED = 3,      // keyed, and this node has no domain key
  PRM_KEY_BAD_CODE = 4,   // its authentication code does not match the key
};

struct sec_key_s;  // typed key of the security library

// Counters of one library instance (kz2PrmGetStats), for status and tests.
struct PrmStats {
  uint64_t datagramsSent;        // datagrams handed to the socket
  uint64_t datagramsReceived;    // datagrams read from the socket
  uint64_t messagesDelivered;    // messages queued for PrmRecvFrom
  uint64_t duplicatesDropped;    // data datagrams already delivered
  uint64_t unknownSourceDropped; // datagrams from an address not in the tables
  uint64_t malformedDropped;     // datagrams that failed the format checks
  uint64_t retransmissions;      // data datagrams sent again
  uint64_t acksSent;
  uint64_t acksReceived;
  uint64_t faultDropped;         // test fault injection: datagrams not sent
  uint64_t faultDuplicated;      // test fault injection: datagrams sent twice
  uint64_t faultReordered;       // test fault injection: datagrams held back
  uint64_t unauthenticatedDropped;  // refused by the domain key: plain where keyed is
                                    // spoken (or the reverse), another key, a bad mac,
                                    // or a sender node that is not the source's
  uint64_t challengesSent;       // keyed: sending instances asked to name themselves
  uint64_t instancesVerified;    // keyed: nodes whose (new) instance a response named
};

// How the domain key's check refused a node's datagrams (PrmKeyCheck.reason).
enum : int {
  PRM_KEY_PASSED = 0,
  PRM_KEY_OTHER_KEY = 1,    // made with another domain key
  PRM_KEY_BAD_MAC = 2,      // its authentication code does not match the key
  PRM_KEY_SENDER_PLAIN = 3, // plain: its sender has no domain key, this node has one
  PRM_KEY_LOCAL_PLAIN = 4,  // keyed, and this node has no domain key
};

// What the domain key's check made of one peer-domain node's datagrams.
struct PrmKeyCheck {
  int failing;           // 1: datagrams were refused since the last one that passed
  int reason;            // PRM_KEY_*, of the latest refusal
  int64_t failingForMs;  // since the first of those refusals (0 when not failing)
  int64_t refusedAgoMs;  // since the latest refusal; -1 none
  int64_t passedAgoMs;   // since a datagram of it last passed; -1 never
};

// Return values and PrmErrno values.
enum : int {
  PRM_SUCCESS = 0,

  // PrmRecvFrom results besides 0.
  PRM_RECV_ERROR = -1,     // PrmErrno says why (PRM_BADMSG for a bad message)
  PRM_RECV_NODATA = -2,    // nothing to read (PrmErrno also -2)
  PRM_RECV_REFUSED = -3,   // sender not in the node tables: refused
  PRM_RECV_HEARTBEAT = -5, // a heartbeat was consumed (DRC only)
  PRM_RECV_INTERNAL = 1099,

  // Completion RC values besides 0.
  PRM_RC_FAILED = -1,
  PRM_RC_NODE_EVENT = -4,

  // Node event codes (Errno of an RC -4 result, DRC only).
  PRM_EVENT_REACHABLE = 0x405,
  PRM_EVENT_UNREACHABLE = 0x406,
  PRM_EVENT_REMOVED = 0x407,
  PRM_EVENT_SUSPEND = 0x40D,
  PRM_EVENT_KEY_REFUSED = 0x40E,  // its datagrams fail the domain key (UseCnt: PrmKeyRefusal)
  PRM_ERRNO_GONE = 0x404,  // Errno of a message failed for good

  // PrmErrno values (values below 1000 are system errno values).
  PRM_NODATA = -2,
  PRM_ENOTINIT = 1001,
  PRM_EINVAL = 1002,
  PRM_EMSGSIZE = 1003,
  PRM_EBADNODE = 1004,
  PRM_BADMSG = 1005,
  PRM_ECONFIG = 1006,
  PRM_ENOLOCAL = 1007,
  PRM_EPORTINUSE = 1008,
  PRM_EALREADY = 1009,
  PRM_ENOTSUP = 1010,
  PRM_ENOSERVICE = 1011,
  PRM_ENORESULT = 1012,
  PRM_EUNKNOWNSRC = 1013,
  PRM_EKEYCHECK = 1014,  // a datagram of a node of the tables failed the domain key's check
  PRM_EINTERNAL = 1099,

  // Address states of the IP status callback.
  PRM_IP_DN = 0,
  PRM_IP_UP = 1,

  // Status bits of refresh_keys.
  PRM_DRC_SECKEY_NEW_LOC = 0x1,
  PRM_DRC_SECKEY_NEW_REM = 0x2,
};

// Token domain bits (DRC): a peer-domain token is a bare node number.
constexpr int32_t kPrmTokenManagedNode = 0x10000000;  // managed node seen from its server
constexpr int32_t kPrmTokenServer = 0x20000000;       // server seen from a managed node
constexpr int32_t kPrmTokenDomainMask = 0x30000000;

// Largest message the library carries, in bytes.
constexpr int kPrmMaxMessage = 15000;
// The key version PrmSecStatus reports while a domain key is in use (the key
// file carries no version of its own).
constexpr int kPrmKeyVersion = 1;
// Node numbers are below this (every 16-bit number is one).
constexpr int kPrmMaxNodes = 65536;
