// The answer records of the commands the daemon carries to resource managers (and
// of the event commands), as the daemon writes them and the client library reads
// them: the common part (response_records.h), then these fixed fields, then the
// record's data area (header words 20 and 24: pointer-typed values in the forms of
// value_format.h, anchors counting from the area's start) and its texts. Offsets
// from the record start; 0xFFFFFFFF is an absent offset. An error record of the
// same command has the same fixed part with its fields absent.
// The daemon's own answer to a dynamic-attribute query takes the query form
// below too, with the node and peer-domain names at fixed words instead of a
// peer-domain entry after the attributes: the client library reads the
// managers' answers and the daemon's with one decoder.
//
//   enumerate (9), 104: 56 the class handle; 76 class name; 80 handle count; 84 the
//     handles (20 bytes each)
//   query attributes (0xa to 0xf, 0x3a, 0x3b), 112: 56 the resource (or class) handle;
//     76 class name; 80 node name (0: none); 84 attribute count; 88 the attribute
//     entries; 96 peer domain name (0: none). An entry (24): u32 name, i32 id, u32 data
//     type (1: no value), u32 0, 8-byte value slot.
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
inline constexpr std::size_t kAnsQueryNode = 80, kAnsQueryCount = 84, kAnsQueryEntries = 88, kAnsQueryPd = 96,
                             kAnsQuerySize = 112, kAnsQueryEntry = 24;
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
