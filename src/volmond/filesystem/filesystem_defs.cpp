/*
 * Holds the constant tables that describe a file system resource class: its persistent and dynamic
 * attributes, for the class itself and for each resource, and the argument layout for bringing a
 * resource online. There is no logic here; the rows are plain data built from the helpers in the
 * unnamed namespace.
 */
#include "volmond/filesystem/filesystem_defs.h"

#include "rmcommon/defs/sd_def.h"

namespace volmon {

namespace {

using rmcommon::SdDef;
using rmcommon::u32;

// Needs static storage, because the Variety row of persClassAttrs keeps its address rather than a
// copy.
const kz_value_t DefVariety = u32(1);

// The leading 1, the template argument and the number of fields have to agree; a further argument
// changes all three.
const SdDef<1> kOnlineArgs = {1, {{KZ_CHAR_PTR, rmcommon::field_name("MountOptions")}}};

// Sets the first of eight bytes and zeroes the other seven.
#define V(x) {x, 0, 0, 0, 0, 0, 0, 0}

}  // namespace

// Points into kOnlineArgs, which is defined above it and lives as long as the program, so nobody
// frees it.
const sr_sd_def_t* OnlineArgs = kOnlineArgs.get();

const RMPersAttrDefs persClassAttrs[kPersClassAttrCount] = {
    {"Variety", KZ_UINT32, nullptr, &DefVariety, 1, 0x20, V(0x02)},
};

// The array bound comes from a named count, not from the rows. Adding a row beyond it does not
// compile, but a count that is too large silently leaves zeroed rows at the end. Unlike the class
// table, no row here has a default value.
const RMPersAttrDefs persResAttrs[kPersResAttrCount] = {
    {"ResourceHandle", KZ_RSRC_HANDLE_PTR, nullptr, nullptr, 0, 0x32, V(0xfe)},
    {"Name", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x27, V(0xfe)},
    {"Variety", KZ_UINT32, nullptr, nullptr, 0, 0x32, V(0xfe)},
    {"NodeIDs", KZ_UINT64_ARRAY, nullptr, nullptr, 0, 0x2a, V(0xf0)},
    {"ResourceType", KZ_UINT32, nullptr, nullptr, 0, 0x32, V(0xfe)},
    {"MountPoint", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x33, V(0xfe)},
    {"MountDir", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x33, V(0xfe)},
    {"Dev", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x33, V(0xfe)},
    {"Vfs", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x33, V(0xfe)},
    {"Log", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x33, V(0x36)},
    {"Mount", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x33, V(0x36)},
    {"Permissions", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x33, V(0xfe)},
    {"Account", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x33, V(0x36)},
    {"Type", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x33, V(0x36)},
    {"Size", KZ_UINT64, nullptr, nullptr, 0, 0x33, V(0xfe)},
    {"Frag", KZ_UINT32, nullptr, nullptr, 0, 0x33, V(0x12)},
    {"Nbpi", KZ_UINT32, nullptr, nullptr, 0, 0x33, V(0x12)},
    {"Compress", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x33, V(0x12)},
    {"Bf", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x33, V(0x12)},
    {"Ag", KZ_UINT32, nullptr, nullptr, 0, 0x33, V(0x12)},
    {"AgBlkSize", KZ_UINT32, nullptr, nullptr, 0, 0x33, V(0x24)},
    {"FsState", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x33, V(0xc8)},
    {"ErrorsBehavior", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x33, V(0x48)},
    {"ReservedBlock", KZ_UINT32, nullptr, nullptr, 0, 0x33, V(0x48)},
    {"MountCount", KZ_UINT32, nullptr, nullptr, 0, 0x33, V(0x48)},
    {"MaxMntCount", KZ_INT32, nullptr, nullptr, 0, 0x33, V(0x48)},
    {"NoDev", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x33, V(0xc8)},
    {"NoSuid", KZ_CHAR_PTR, nullptr, nullptr, 0, 0x33, V(0xc8)},
    {"DumpInterval", KZ_UINT32, nullptr, nullptr, 0, 0x33, V(0xc8)},
    {"FsckPass", KZ_UINT32, nullptr, nullptr, 0, 0x33, V(0xc8)},
    {"BlockSize", KZ_UINT32, nullptr, nullptr, 0, 0x33, V(0xc8)},
    {"ManualMode", KZ_UINT32, nullptr, nullptr, 0, 0x31, V(0xf0)},
};

const RMDynAttrDefs dynClassAttrs[kDynClassAttrCount] = {
    {"ResourceDefined", KZ_NONE, nullptr, TAV_QUANTUM, 0, V(0x02)},
    {"ResourceUndefined", KZ_NONE, nullptr, TAV_QUANTUM, 0, V(0x02)},
    {"ConfigChanged", KZ_NONE, nullptr, TAV_QUANTUM, 0, V(0x02)},
};

// ConfigChanged also appears in the class table, but there it is a quantum without a value, while
// here it is a KZ_UINT32 state.
const RMDynAttrDefs dynResAttrs[kDynResAttrCount] = {
    {"ConfigChanged", KZ_UINT32, nullptr, TAV_STATE, 0, V(0xfe)},
    {"OpState", KZ_UINT32, nullptr, TAV_STATE, 1, V(0xfe)},
    {"PercentTotUsed", KZ_INT32, nullptr, TAV_QUANTITY, 1, V(0xfe)},
    {"PercentINodeUsed", KZ_INT32, nullptr, TAV_QUANTITY, 1, V(0xfe)},
};

const std::uint8_t FileSystemReqdAttrList[4] = {0x02, 0x00, 0x00, 0x00};
const std::uint8_t FileSystemInvAttrList[4] = {0xf5, 0xff, 0xff, 0xff};

}  // namespace volmon
