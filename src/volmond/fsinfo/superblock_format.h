// The super blocks volmond recognises, as they lie on a device (every
// number little-endian):
//
// ext2 and ext3: 1024 bytes at byte 1024 of the device.
//   8   u32 reserved block count          52  u16 mount count
//   54  s16 maximal mount count           56  u16 magic 0xEF53 (0xEF51 old)
//   58  u16 state (1 clean, 0 not clean)  60  u16 behaviour on errors (1 continue,
//   92  u32 compatible features               2 remount read-only, 3 panic)
//       (0x0004: has a journal, ext3)
// reiserfs: 204 bytes at byte 65536.
//   50  u16 unmount state (1 clean, 2 not clean)
//   52  10 bytes magic "ReIsErFs\0" or "ReIsEr2Fs\0"
#pragma once

#include <cstddef>
#include <cstdint>

namespace volmon::sb {

inline constexpr std::size_t kExt2Offset = 1024, kExt2Size = 1024;
inline constexpr std::size_t kExt2ReservedBlocks = 8, kExt2MountCount = 52, kExt2MaxMountCount = 54,
                             kExt2Magic = 56, kExt2State = 58, kExt2Errors = 60, kExt2CompatFeatures = 92;
inline constexpr std::uint16_t kExt2MagicValue = 0xEF53, kExt2OldMagicValue = 0xEF51;
inline constexpr std::uint32_t kExt3HasJournal = 0x0004;

inline constexpr std::size_t kReiserOffset = 65536, kReiserSize = 204;
inline constexpr std::size_t kReiserUmountState = 50, kReiserMagic = 52, kReiserMagicSize = 10;

}  // namespace volmon::sb
