// The resource-manager stream: what the monitoring daemon and each resource
// manager exchange over the manager's local stream connection, as both ends
// write and read it. The daemon (tavd) and the resource-manager framework link
// this library; its readers are bounded (every length, count and offset is
// checked against the bytes that carry it) and its writers produce exactly what
// the readers accept.
//
// ---- Connection life, as the manager sees it
// 1. While it runs, the manager holds a write lock (fcntl F_SETLK, bytes 0 to 3)
//    on its lock file "<lck>/RM<name>" and listens on "<soc>/RM<name>.0"
//    (rm_paths.h). The daemon tests the lock with F_GETLK and connects to that
//    socket; it retries 2 s apart four times, then every 60 s, while the lock is
//    held, and gives up when it is released.
// 2. At start, and again after every lost connection, the manager connects once
//    to the daemon's socket "<soc>/rmsrv" and writes one stream holding exactly
//    one notification 0x2001 (its first message at offset 24) with its name at
//    offset 32 of the message; the daemon then closes that connection.
// 3. The daemon's first message on a new connection is 0x1001 (client
//    identifier); a manager whose definition asks for it also gets 0x1003 of
//    error kind 2 (cluster configuration: 0x1000 plus bit 0 peer domain, bit 1
//    management domain, bit 2 managed node), again on every change.
// 4. The manager answers 0x2002 with the System V shared-memory id it already
//    uses, or 0xFFFFFFFF. Nothing else flows before it: no bind, no command.
//    When the manager serves counter or quantity attributes and has no segment,
//    the daemon makes one and sends its id in 0x1002. A manager that reports an
//    id keeps that segment only when the daemon adopted the same segment at its
//    own start; otherwise the daemon drops the connection (error 300) and the
//    manager must forget the segment and report 0xFFFFFFFF next time.
// 5. The daemon binds classes with its own command group 0x4002 and resources
//    with 0x400b, and sends 0x1006 (recovery complete, class id at 12) once
//    before the first command of a class after each bind of it.
// 6. Losing the connection (a rejected stream, a full segment, a socket error)
//    ends everything bound on it: classes, resource tags, monitoring, caching,
//    match sets, the segment. The manager keeps listening and announces itself
//    again; the daemon re-binds and re-asks for what it still needs.
//
// ---- Streams
// One write or read unit. All integers in the machine's byte order (both ends
// run on one node); byte 5 says which (2 little endian, 1 big endian) and,
// like the version and the type, is written and not read.
//    0 u32 total length of the stream (header included), at most kMaxStreamLength
//    4 u8  version 1
//    5 u8  byte order
//    6 u8  protocol type 2
//    7 u8  reserved
//    8 u32 message count n
//   12 u32 reserved
//   16 + 8i: u32 offset of message i from the stream start, u32 reserved
// The writer lays the messages end to end after the table (first one at 16 + 8n).
// Every message starts with one u32: bits 24-31 its kind (1 notification, 2
// command group: daemon to manager only, 3 response: manager to daemon only),
// bits 0-23 its length with this word. A reader rejects a stream whose message
// starts or ends beyond the stream (codes 1 and 2), is shorter than its kind's
// common part (4) or is of another kind (3).
//
// ---- Notifications (kind 1)
//    0 u32 kind and length     4 u16 code     6 u16 reserved
//    8 u16 target kind: 0 none, 1 the manager (or the daemon), 2 a class, 3 a resource
//   10 u16 0
//   12 8 bytes target: kind 2 the class id as u16 at 12; kind 3 a u64 resource tag
//   20 code-specific data
// Resource tag (u64): bits 0-23 the resource's index in its class's table of
// bound resources (chosen by the manager at bind; the daemon keeps a table per
// class and grows it to index + 16, so indexes should stay small and dense),
// bits 24-47 0 from the manager (the daemon puts the resource's position in a
// command's target list there; a response echoes the tag it answers), bits
// 48-63 the class id.
// From the daemon (notifications.h):
//   0x1001 client identifier (24): u16 1 at 20
//   0x1002 segment id (24): u32 at 20 the System V id of the segment the daemon made
//   0x1003 error (76), target kind 1: u32 20 error kind, u32 24 offset 32 of the
//          error record {u32 code; 8 bytes 0xFF; 8 bytes 0; u32 0xFFFFFFFF; u16 0;
//          reserved}. Kind 1: the daemon rejected a stream with that code and
//          closes the connection once this is written; kind 2: cluster status.
//   0x1006 recovery complete (20), target kind 2
//   0x1007 message to the manager (32 + data), target kind 1: u32 20 type, u32 24
//          a word (0), u32 28 data length, data from 32 (types below)
// From the manager:
//   0x2001 identification: the name at 32 (only on the announcement connection)
//   0x2002 ready, target kind 0: u32 20 segment id or 0xFFFFFFFF
//   0x2003 resources undefined, target kind 2: u32 20 count, handles (20 bytes
//          each) from 24. Report each undefinition once: the daemon rejects a
//          resource undefined twice (107) and handles of another class (106).
//   0x2004 persistent / 0x2005 dynamic attribute values, target kind 2 or 3:
//          u32 20 offset of the value area from the message start, u32 24 its
//          length (written; the daemon does not read it: the area runs to the
//          message's end), u32 28 entry count, entries of 16 bytes from 32 {u32 id, u32
//          data type, u32 word 1, u32 word 2}: 32-bit types in word 1, 64-bit
//          types low half in word 1, high half in word 2, pointer types word 1
//          the offset of the value in the value area and word 2 its length
//          (values.h). Every value must lie in the message, typed as the class
//          defines the attribute.
//   0x2008 match-set change, target kind 2: handle at 20, u32 40 count, entries of
//          12 bytes from 48 {u32 id, u32 sequence of the select-and-monitor
//          request, u32 change: 0 undefined, 1 defined, 2 now matches, 3 no
//          longer matches}
//   0x2009 segment full, target kind 0: the daemon drops the connection (301)
//          and gives the next connection a segment one increment larger
//   0x200a resource moved, target kind 2: handle at 20, u64 40 node id
//   0x200b message to the daemon, target kind 1: u32 20 type, then as 0x1007
// Manager messages: type 1 (to the manager) IP status of a node {u64 node id,
// u32 count c, u32 0, c x {u32 status 1 reachable / 0, u32 offset of the address
// text from the data start}, the texts NUL-terminated, at most 32 bytes each};
// types 5, 6, 7 (to the manager) node status of the peer, management and
// management-server domain {u64 node id, u32 0, u32 1 up / 0}; types 2, 8, 9, 10
// (from the manager) ask for types 1, 5, 6, 7 of every node.
//
// ---- Command groups (kind 2, daemon to manager; command_group.h)
//    0 u32 kind and length
//    4 u32 index of the daemon's tracking block (echo it in responses at 8)
//    8 u32 sequence number of that block (echo it in responses at 12)
//   12 u32 0
//   16 u32 target count t          20 u32 command count n
//   24 u32 0                       28 u32 length of the shared data
//   32 u32 offset of the client identity record (client_identity.h), 0xFFFFFFFF none
//   36 reserved
//   40 u32 offset of the shared data (56 + 8n)     44 reserved
//   48 u32 offset of the target list               52 reserved
//   56 + 8i: u32 offset of command i from the message start, u32 reserved
// The shared data is the daemon's locale record in the daemon's own groups and
// the client's select string in client groups; a manager need not read it.
// Groups of a client's commands carry the client's identity record (uid, gid
// from the kernel, the network identity) after the shared data; the daemon's
// own groups carry none.
// Targets, 16 bytes each: u16 kind (1 the manager: class binds; 2 a class, class
// id in the low 16 bits of the value; 3 a bound resource, the value its tag with
// its position in this list in bits 24-47), u16 response slot, u32 0, u64 value.
// Command i applies to every target whose response slot is at most i (in a group
// of one command every slot is 0), and is answered once per target it applies
// to: one response per target per command, the last one for that pair flagged.
// Each command: u32 length (a multiple of 8), u16 code 0x4001-0x4024, u16 0, then
// its body (commands.h); offsets inside a command count from the command's start.
// Monitor starts and stops come as one group per resource (one command, one
// target); resource binds as one 0x400b per tracking block.
//
// ---- Responses (kind 3, manager to daemon; responses.h)
//    0 u32 kind and length     4 u16 the command code answered
//    6 u16 flags: bit 0 the last response for this command and target; bit 1 the
//          target lives on another node, whose id is at 32 (then error 0x20002 in
//          monitoring and caching answers)
//    8 u32 tracking block index      12 u32 its sequence number (as sent)
//   16 u32 index of the command in the group
//   20 u32 target kind (2 or 3)      24 8 bytes target (class id, or the tag as sent)
//   32 u64 node id (with flag bit 1)
//   40 the response's own data. Error areas are located by u32 offsets from the
// response start (0xFFFFFFFF none) and hold {u32 code (0 success), u32 offset of
// a first-failure id text, u32 offset of the catalog name, u32 message set, u32
// message number, u32 offset of the default text, u32 argument count, u32 0, per
// argument {u32 kind (0 int32, 2 int64, 5 text, others a 64-bit word), u32 value
// (a text: its offset), u32 second word}}; the daemon formats the message for its
// client from catalog, set, number and arguments, in the client's language.
// Monitoring and caching answers allow only the entry errors 0, 0x10015 (not
// supported), 0x1000a (not monitored or cached for this resource) and 0x20002 (on
// another node); a framework maps any other error of such an entry to 0x10015.
//
// ---- What the daemon rejects (rejection codes)
// A rejected stream is dumped, logged, answered with 0x1003 kind 1 carrying the
// code, and the connection is closed. Framing: 1 to 4 (above). Codes without the
// 0x2000 or 0x4000 bit, or without a handler (0x2001 on the command connection,
// 0x2006, 0x2007, command codes the daemon never sends): 100 and 200.
// Notifications: 101 wrong target kind, 102 unknown class, 103 a tag that does
// not name a resource bound on this connection, 104 no instance for the target,
// 105 a value of another type than the definition, or outside its area, 106 a
// handle of another class, 107 a resource undefined twice, 108 an unknown change
// kind, 109 a malformed entry list. Responses: 202 to 218 (responses.h), 219 a
// moved resource of a subdivided class, 220 a node id that is the daemon's own or
// not a known node, 221 a malformed response body, 999 a malformed bind
// response. 201 (the tracking block is gone) and 888 are not rejections. A
// negative handler result closes the connection without a dump: 300 (the
// segment could not be taken over or made), 301 (segment full).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rmp {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint8_t kStreamVersion = 1;
inline constexpr std::uint8_t kProtoTypeRm = 2;
inline constexpr std::uint8_t kArchLittle = 2;
inline constexpr std::uint8_t kArchBig = 1;
inline constexpr std::size_t kStreamHeaderSize = 16;
inline constexpr std::size_t kStreamEntrySize = 8;
// The longest stream either end accepts (a message length has 24 bits).
inline constexpr std::uint32_t kMaxStreamLength = 16u << 20;
inline constexpr std::uint32_t kMaxMessageLength = 0x00FFFFFFu;
inline constexpr std::uint32_t kNone = 0xFFFFFFFFu;

enum MsgKind : std::uint8_t { kNotification = 1, kCommandGroup = 2, kResponse = 3 };

enum TargetKind : std::uint16_t { kTargetNone = 0, kTargetManager = 1, kTargetClass = 2, kTargetResource = 3 };

// Notification codes.
enum : std::uint16_t {
  kNotClientId = 0x1001,
  kNotShmSegId = 0x1002,
  kNotError = 0x1003,
  kNotRecoveryComplete = 0x1006,
  kNotMessageToRm = 0x1007,
  kNotIdentification = 0x2001,
  kNotShmSegReady = 0x2002,
  kNotRsrcsUndefined = 0x2003,
  kNotPattrModified = 0x2004,
  kNotDattrModified = 0x2005,
  kNotMatchSetChange = 0x2008,
  kNotShmSegExhausted = 0x2009,
  kNotRsrcMoved = 0x200a,
  kNotMessageToTav = 0x200b,
};
inline constexpr std::uint16_t kFromDaemonBit = 0x1000;
inline constexpr std::uint16_t kFromManagerBit = 0x2000;
inline constexpr std::uint16_t kCommandBit = 0x4000;

// Command codes.
enum : std::uint16_t {
  kCmdValidateHandles = 0x4001,
  kCmdBindRccp = 0x4002,
  kCmdUnbindRccp = 0x4003,
  kCmdEnumRsrc = 0x4006,
  kCmdEnumSelectRsrc = 0x4007,
  kCmdBindRcp = 0x400b,
  kCmdUnbindRcp = 0x400c,
  kCmdDefineRsrc = 0x400d,
  kCmdUndefineRsrc = 0x400e,
  kCmdRefreshConfig = 0x400f,
  kCmdInvokeAction = 0x4011,
  kCmdGetAttrValue = 0x4013,
  kCmdSetAttrValue = 0x4014,
  kCmdOnline = 0x4015,
  kCmdOffline = 0x4016,
  kCmdReset = 0x4017,
  kCmdEnablePattrNot = 0x401e,
  kCmdDisablePattrNot = 0x401f,
  kCmdStartMonitor = 0x4020,
  kCmdStopMonitor = 0x4021,
  kCmdStartMonitorMatch = 0x4023,
  kCmdStopMonitorMatch = 0x4024,
};
inline constexpr std::uint16_t kLowestCommandCode = 0x4001;
inline constexpr std::uint16_t kHighestCommandCode = 0x4024;

// Manager message types (0x1007 / 0x200b).
enum : std::uint32_t {
  kMsgIpStatus = 1, kMsgAskIpStatus = 2, kMsgPeerNodeStatus = 5, kMsgManagedNodeStatus = 6, kMsgMcpNodeStatus = 7,
  kMsgAskPeerNodeStatus = 8, kMsgAskManagedNodeStatus = 9, kMsgAskMcpNodeStatus = 10,
};

// Error kinds of 0x1003.
enum : std::uint32_t { kErrKindRejected = 1, kErrKindClusterConfig = 2 };
inline constexpr std::uint32_t kClusterConfigBase = 0x1000;

// Entry errors the daemon treats specially.
inline constexpr std::uint32_t kErrNotMonitored = 0x1000a;
inline constexpr std::uint32_t kErrNotSupported = 0x10015;
inline constexpr std::uint32_t kErrOnOtherNode = 0x20002;

// Rejection codes.
enum : int {
  kRejOffsetOutside = 1, kRejMessageLonger = 2, kRejUnknownKind = 3, kRejMessageShort = 4,
  kRejNotNotification = 100, kRejTargetKind = 101, kRejUnknownClass = 102, kRejTagMismatch = 103,
  kRejNoInstance = 104, kRejValue = 105, kRejForeignHandle = 106, kRejUndefinedTwice = 107,
  kRejChangeKind = 108, kRejEntryList = 109,
  kRejNotResponse = 200, kRejBlockGone = 201, kRejRspTargetKind = 202, kRejRspClass = 203,
  kRejRspCommandIndex = 204, kRejClassComplete = 205, kRejBindClass = 206, kRejEmptyList = 207,
  kRejNothingPending = 208, kRejNotUnbinding = 209, kRejBindHandle = 210, kRejSlotOccupied = 211,
  kRejNoBoundResource = 212, kRejBoundMismatch = 213, kRejEnumErrorWithHandles = 214, kRejNothingToUnbind = 215,
  kRejForeignEnumHandle = 216, kRejRefusedTwice = 217, kRejErrorNotAllowed = 218, kRejMovedSubdivided = 219,
  kRejBadNode = 220, kRejMalformedBody = 221, kRejHandled = 888, kRejBadBind = 999,
  kDropSegment = -1, kDropSegmentFull = -2,
};
// The code 0x1003 carries for a negative handler result.
inline std::uint32_t rejection_code_sent(int result) {
  return result > 0 ? static_cast<std::uint32_t>(result) : result == -1 ? 300u : result == -2 ? 301u : 399u;
}

}  // namespace rmp
