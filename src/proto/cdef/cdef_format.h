// The class-definition file ("<class name>.cdef"): one resource class, the resource
// managers that may serve it, their class-to-manager maps and the groups of dynamic
// attributes observed together. Every integer is in the byte order of the node that
// wrote the file, little-endian on the nodes of this system; an offset of 0xFFFFFFFF
// means none. An "offset union" is 8 bytes whose first word is the offset.
//
// File: header (80 bytes) at 0, then `dsect_count` section anchors of 16 bytes; the
// sections lie anywhere in the file, each found through its anchor. The integrity
// word is the length word XORed with every 32-bit word from offset 8 to the end.
//
// This header holds the layout only: sizes, field offsets and kinds.
#pragma once

#include <cstdint>

namespace kz::cdef {

inline constexpr std::uint32_t kFormat = 0x666D7431;  // "fmt1" as a big-endian word
inline constexpr std::uint32_t kNone = 0xFFFFFFFFu;

// Header (tav_cdb_header).
namespace hdr {
inline constexpr std::uint32_t kSize = 80;
inline constexpr std::uint32_t kLength = 0, kChecksum = 4, kFormatWord = 8, kSeqno = 12, kTimestamp = 16,
                               kDsectCount = 24, kMaxRmId = 28, kMaxClassId = 30, kRecordSizes = 32,
                               kSpares = 50;
inline constexpr int kRecordSizeCount = 9;
// Record sizes the assembler writes (class, map, manager, variable class, persistent
// attribute, dynamic attribute, action, error, dependency); not checked on load.
inline constexpr std::uint16_t kRecordSizeValues[kRecordSizeCount] = {224, 60, 24, 40, 72, 136, 56, 48, 8};
}  // namespace hdr

// Section anchor (cdb_dsect_anchor).
namespace anchor {
inline constexpr std::uint32_t kSize = 16;
inline constexpr std::uint32_t kType = 0, kOffset = 4, kLength = 8, kRevision = 12;
}  // namespace anchor

enum SectionType : std::uint32_t {
  kUnused = 0, kEmpty = 1, kTableCounters = 2, kRsrcMgr = 3, kVarClass = 4, kClass = 5, kCmmap = 6, kClassHash = 7,
};

// Manager section (rsrc_mgr): the name offset counts from the end of this record.
namespace mgr {
inline constexpr std::uint32_t kSize = 24;
inline constexpr std::uint32_t kCbId = 0, kRmId = 4, kSpare = 6, kName = 8, kReserved = 16;
}  // namespace mgr

// Class-to-manager map section (rsrc_cmmap).
namespace cmmap {
inline constexpr std::uint32_t kSize = 60;
inline constexpr std::uint32_t kCbId = 0, kClassId = 4, kRmIndex = 6, kMsgFile = 8, kStrings = 16, kDscrMsgSet = 24,
                               kFirstKey = 26, kLastKey = 28, kCounts = 30, kContextOffsets = 40, kReserved = 56;
}  // namespace cmmap

// Variable-class section (rsrc_variable_class): record, string table, member words.
namespace varclass {
inline constexpr std::uint32_t kSize = 40;
inline constexpr std::uint32_t kCbId = 0, kObsvInterval = 4, kReportInterval = 6, kName = 8, kCompatName = 16,
                               kVarCount = 24, kStringTableSize = 28, kReserved = 32;
inline constexpr std::uint32_t kClassAttrBit = 0x8000;  // member word: a class dynamic attribute
}  // namespace varclass

// Class section (rsrc_class): record, tables and areas, string area to the section end.
namespace cls {
inline constexpr std::uint32_t kSize = 224;
inline constexpr std::uint32_t kCbId = 0, kProps = 4, kName = 8, kAlias = 16, kPattrsC = 24, kDattrsC = 32,
                               kPattrs = 40, kDattrs = 48, kDefInput = 56, kUndefInput = 64, kOnlineInput = 72,
                               kOfflineInput = 80, kResetInput = 88, kActionsC = 96, kActions = 104, kErrors = 112,
                               kDepends = 120, kVarietyLists = 128, kSbsDefs = 136, kSdDefs = 144, kValidVals = 152,
                               kStrings = 160, kCounts = 168, kSizes = 184, kPermTemp = 200, kPermTempC = 204,
                               kClassId = 208, kDscrMsgId = 210, kDispMsgId = 212, kLocator = 214, kVersion = 216,
                               kSpare = 220;
// Index of each table's count among the eight counts at kCounts.
enum Count { kNumPattrsC, kNumDattrsC, kNumPattrs, kNumDattrs, kNumActionsC, kNumActions, kNumErrors, kNumDepends };
// Index of each area's size among the four sizes at kSizes.
enum AreaSize { kVarlistSize, kSbsSize, kSdSize, kValvalSize };
inline constexpr std::uint32_t kGlobalProp = 0x8000;
}  // namespace cls

// Persistent attribute (rsrc_pattr).
namespace pattr {
inline constexpr std::uint32_t kSize = 72;
inline constexpr std::uint32_t kCbId = 0, kProps = 4, kName = 8, kDscrMsgId = 16, kDispMsgId = 18, kGroupMsgId = 20,
                               kGroupId = 22, kDefault = 24, kAttrId = 32, kDataType = 36, kVarietyList = 40,
                               kValidVals = 48, kSd = 56, kMaxSdIdx = 64, kReserved = 66;
}  // namespace pattr

// Dynamic attribute (rsrc_dattr).
namespace dattr {
inline constexpr std::uint32_t kSize = 136;
inline constexpr std::uint32_t kCbId = 0, kProps = 4, kName = 8, kVclass = 16, kNextInVclass = 24, kInit = 32,
                               kMin = 40, kMax = 48, kVarietyList = 56, kValidVals = 64, kSd = 72, kExpress = 80,
                               kRearm = 88, kPtxName = 96, kDataType = 104, kVarType = 108, kDscrMsgId = 112,
                               kDispMsgId = 114, kGroupMsgId = 116, kGroupId = 118, kAttrId = 120, kMaxSdIdx = 124,
                               kExprDesc = 126, kRearmDesc = 128, kRangeDesc = 130, kReserved = 132;
}  // namespace dattr

enum VarType : std::uint32_t { kCounter = 0, kQuantity = 1, kState = 2, kQuantum = 3 };

// Action (rsrc_action).
namespace action {
inline constexpr std::uint32_t kSize = 56;
inline constexpr std::uint32_t kCbId = 0, kActionId = 4, kProps = 8, kDscrMsgId = 12, kDispMsgId = 14,
                               kConfirmMsgId = 16, kTimeout = 18, kPerms = 20, kName = 24, kVarietyList = 32,
                               kSdInput = 40, kSdResp = 48;
}  // namespace action

// Error definition (rsrc_error).
namespace error {
inline constexpr std::uint32_t kSize = 48;
inline constexpr std::uint32_t kCbId = 0, kErrorId = 4, kProps = 8, kDscrMsgId = 12, kDispMsgId = 14, kName = 16,
                               kVarietyList = 24, kSdInput = 32, kPerms = 40, kReserved = 44;
}  // namespace error

// Dependency (rsrc_depend).
namespace depend {
inline constexpr std::uint32_t kSize = 8;
inline constexpr std::uint32_t kCbId = 0, kClassId = 4, kReserved = 6;
}  // namespace depend

// In the variety-list area: u32 eye-catcher, u32 count, entries {u32 low, u32 high}.
// In the valid-values area: u32 eye-catcher, u32 count, entries of 24 bytes
//   {8-byte low value, 8-byte high value, u16 display message, 3 x u16 reserved}.
// In the structured-data area: u32 eye-catcher, u32 count, fields of 32 bytes
//   {name union (string area), u32 type, u16 display, u16 description,
//    valid-values union, u32 action id, u16 valid type, u16 reserved}.
inline constexpr std::uint32_t kListHeadSize = 8;
inline constexpr std::uint32_t kVarietyEntrySize = 8;
inline constexpr std::uint32_t kValidEntrySize = 24;
inline constexpr std::uint32_t kSdFieldSize = 32;
namespace sdfield {
inline constexpr std::uint32_t kName = 0, kType = 8, kDispMsgId = 12, kDscrMsgId = 14, kValidVals = 16,
                               kActionId = 24, kValidType = 28, kReserved = 30;
}  // namespace sdfield

// Values in the string area: text with its NUL; binary u32 length then bytes; handle
// 20 bytes; structured data u32 count, u32 pad, elements {u32 type, u32 pad, 8-byte
// slot}; array u32 count, u32 pad, 8-byte slots (pointer elements as string-area
// offsets; structured-data elements as slots whose first word is an offset).
inline constexpr std::uint32_t kHandleSize = 20;
inline constexpr std::uint32_t kSdElementSize = 16;

// Eye-catchers the daemon gives the records it makes itself.
inline constexpr std::uint32_t kGeneratedAttrCbId = 0x43444239;
inline constexpr std::uint32_t kGeneratedVarietyCbId = 0x43444267;

}  // namespace kz::cdef
