// The answer records of the commands the daemon carries to resource managers (and
// of the event commands), as the daemon writes them and the client library reads
// them: the common part (response_records.h), then these fixed fields, then the
// record's data area (header words 20 and 24: pointer-typed values in the forms of
// value_format.h, anchors counting from the area's start) and its texts. Offsets
// from the record start; 0xFFFFFFFF is an absent offset. An error record of the
// same command has the same fixed part with its fields absent.
//
//   enumerate (9), 104: 56 the class handle; 76 class name; 80 handle count; 84 the
//     handles (20 bytes each)
//   query attributes (0xa to 0xf, 0x3a, 0x3b), 88 + 24 n: 56 the resource (or class)
//     handle; 76 class name; 80 0; 84 attribute count n; from 88 the entries (24):
//     u32 name, i32 id, u32 data type, u32 0, 8-byte value slot (a pointer value's:
//     its offset in the data area and its length). With the peer domain's name
//     (0x3b, and a class's persistent attributes from version 0x14) a 16-byte entry
//     follows at 88 + 24 n: u32 0xFFFFFFFF, u32 0, u32 the name, u32 0; rsp_flags
//     bit 0x8 says so and word 28 is its offset. Then the data area, the class
//     name, the peer domain's name and the attribute names. An error record of a
//     query is 112 long with no entries.
//   define (0x1a), undefine (0x1b), 104: 56 the class handle; 76 class name; 80 the
//     resource's handle
//   refresh (0x1c), 80: 56 the class handle; 76 class name
//   set (0x1e, 0x1f, 0x20, 0x3c), 112: 56 the handle; 76 class name; 80 node name (0:
//     none); 96 peer domain name (0: none); 100 count of refused attributes; 108 their
//     entries. An entry (16): u32 attribute name, u32 error code, u32 message text, u32 0.
//   actions (0x21, 0x22, 0x33, 0x34, 0x3d), 96: 56 the handle; 76 class name; 80 node
//     name (absent; 0 at version 0x10); 84 the result's data type (11, or 1 for none);
//     88 the result's value slot. Above version 0x10 a manager's answer also has
//     rsp_flags bit 0x8 and word 28 the offset of an extension (16): u32 peer
//     domain name (0: none; class targets from version 0x14), u32 count of the
//     manager's failed entries, u32 offset of their two words each (none), u32 0.
//   online, offline, reset (0x26, 0x35, 0x27, 0x36, 0x28), validate handles (0x19), 80:
//     56 the resource handle
//   register (3, 4, 5, 0x38), unregister (8): the common part only, word 16 the
//     registration id
//   query event (0x32), 64: word 16 the registration id; 56 1 when the evaluation sent
//     an event, else 0
#pragma once

#include <cstddef>
#include <cstdint>

namespace tavp {

inline constexpr std::size_t kAnsHandle = 56;
inline constexpr std::size_t kAnsClassName = 76;
inline constexpr std::size_t kAnsEnumCount = 80, kAnsEnumHandles = 84, kAnsEnumSize = 104;
inline constexpr std::size_t kAnsQueryZero = 80, kAnsQueryCount = 84, kAnsQueryEntries = 88, kAnsQueryEntry = 24,
                             kAnsQueryPdEntry = 16, kAnsQueryPdName = 8;
inline constexpr std::uint32_t kRspPeerDomainEntry = 0x8;  // rsp_flags: word 28 locates the peer-domain entry
inline constexpr std::size_t kOffRspPdEntry = 28;
inline constexpr std::size_t kAnsDefineHandle = 80, kAnsDefineSize = 104;
inline constexpr std::size_t kAnsRefreshSize = 80;
inline constexpr std::size_t kAnsSetNode = 80, kAnsSetPd = 96, kAnsSetCount = 100, kAnsSetEntries = 108,
                             kAnsSetSize = 112, kAnsSetEntry = 16;
inline constexpr std::size_t kAnsActionNode = 80, kAnsActionType = 84, kAnsActionValue = 88, kAnsActionSize = 96;
inline constexpr std::uint32_t kRspActionExtension = 0x8;
inline constexpr std::size_t kOffRspActionExt = 28, kActionExtPd = 0, kActionExtFailedCount = 4,
                             kActionExtFailed = 8, kActionExtSize = 16;
inline constexpr std::size_t kAnsHandleSize = 80;
inline constexpr std::size_t kAnsQeventSent = 56, kAnsQeventSize = 64;

// Event notifications (response codes 0x20000006/7, 0x20000030/31, 0x20000039):
// 12 flags (bit 0x8: peer-domain element), 16 registration id, 20/24 the data area,
// 28 offset of the peer-domain element, 52 extension (absent), 56 event flags, 60
// the resource handle, 80 class name, 84 node name (0: none), 88 seconds (low, high
// words), 96 microseconds, 100 attribute count, 104 entries of 24 bytes as in
// queries (the registered attribute first); an error notification has no entries
// and its class name at 128.
inline constexpr std::size_t kEvFlags = 56, kEvHandle = 60, kEvClassName = 80, kEvNodeName = 84, kEvSeconds = 88,
                             kEvMicros = 96, kEvCount = 100, kEvEntries = 104;

}  // namespace tavp
