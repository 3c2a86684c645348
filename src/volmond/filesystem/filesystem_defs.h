// The definitions of class "ZEQ.FileSystem" as the file system manager gives
// them to the framework; attribute ids are positions, and the tables agree
// with the class definition file ZEQ.FileSystem.def.in beside them (a test
// holds them together).
#pragma once

#include <cstdint>

#include "platform/norq_rmf/rm_defs.h"

namespace volmon {

inline constexpr const char* kFileSystemClass = "ZEQ.FileSystem";
inline constexpr const char* kClassTablePath = "/ZEQ/FileSystem/Class";
inline constexpr const char* kResourceTablePath = "/ZEQ/FileSystem/Resources";
inline constexpr std::uint32_t kFsVariety = 6;
inline constexpr unsigned kHarvestSeconds = 86400;
inline constexpr unsigned kStatePollSeconds = 60;
// Results of a harvest pass besides 0.
inline constexpr int kHarvestNoPartitions = 294;
inline constexpr int kHarvestNoRegistry = 296;

enum FsAttr : int {
  kAttrResourceHandle = 0, kAttrName, kAttrVariety, kAttrNodeIDs, kAttrResourceType, kAttrMountPoint, kAttrMountDir,
  kAttrDev, kAttrVfs, kAttrLog, kAttrMount, kAttrPermissions, kAttrAccount, kAttrType, kAttrSize, kAttrFrag,
  kAttrNbpi, kAttrCompress, kAttrBf, kAttrAg, kAttrAgBlkSize, kAttrFsState, kAttrErrorsBehavior, kAttrReservedBlock,
  kAttrMountCount, kAttrMaxMntCount, kAttrNoDev, kAttrNoSuid, kAttrDumpInterval, kAttrFsckPass, kAttrBlockSize,
  kAttrManualMode, kPersResAttrCount
};
enum FsDynAttr : int { kDynConfigChanged = 0, kDynOpState, kDynPercentTotUsed, kDynPercentINodeUsed, kDynResAttrCount };
enum : int { kClassResourceDefined = 0, kClassResourceUndefined = 1, kClassConfigChanged = 2, kDynClassAttrCount = 3 };
inline constexpr int kPersClassAttrCount = 1;

extern const RMPersAttrDefs persResAttrs[kPersResAttrCount];
extern const RMPersAttrDefs persClassAttrs[kPersClassAttrCount];
extern const RMDynAttrDefs dynClassAttrs[kDynClassAttrCount];
extern const RMDynAttrDefs dynResAttrs[kDynResAttrCount];

// Define-time sets over persistent resource ids (bit 0 of byte 0 = id 0).
extern const std::uint8_t FileSystemReqdAttrList[4];
extern const std::uint8_t FileSystemInvAttrList[4];

// The online command's options: the mount options a client asks for.
extern const sr_sd_def_t* OnlineArgs;

inline bool in_list(const std::uint8_t* set, int id) { return id >= 0 && id < 32 && (set[id / 8] & (1u << (id % 8))); }

}  // namespace volmon
