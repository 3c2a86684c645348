// The binary form of a CMOS map: the payload of a patch in the executable.
// All numbers little-endian; texts zero-terminated. The map record
//   0 "~M"  2 version major, minor, build  5 product (2)  7 start level
//   8 end level  9 map id\0  then startoffs, endoffs, access method,
//   CompressedSetupDataSegment (2), MainMenu (2)
// is followed by element records up to the end of the payload:
//   "~S" CMOSSetting / "~s" EEPROMSetting: name\0 description\0 byteOffs
//        bitOffs nBits "{" choices help "}"
//   "~N" CMOSNameSetting: name\0 byteOffs bitOffs nBits default
//   "~K" CMOSChecksum: start end low high
//   "~R" KRASetting: name\0 description\0 count cmdbytes[count] "{" choices help "}"
//   "~r" KRAIPSetting, "~g" KRAStringSetting, "~k" KRAKeystrokeSetting: as
//        "~R" without choices
// nested: "~C" default choice / "~c" choice: name\0 value;
//         "~H" help: title\0 then lines\0 up to the next "~" or "}".
// Every reader stays within the length it is given; a record cut short is
// refused like a malformed one.
#pragma once

namespace cmoscfg {

constexpr long kBinWrongMarker = -1;
constexpr long kBinNoBrace = -2;
constexpr long kBinNestedFailed = -3;
constexpr long kBinUnexpected = -4;
constexpr long kBinTruncated = -5;

// Where the BIOS ROM keeps its compressed setup menus: a 16-bit real-mode
// segment W stands for FFF00000h + 16 W; an offset X for FFFF0000h + X. A
// block header (offset O, length L, 16 bits each) stands at a segment address
// and its L packed bytes O bytes after it.
constexpr unsigned long kRomSegmentBase = 0xFFF00000ul;
constexpr unsigned long kRomOffsetBase = 0xFFFF0000ul;
constexpr unsigned long kStringDataPointer = 0xFFFFFFE8ul;

}  // namespace cmoscfg
