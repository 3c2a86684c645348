// Recognising a device's file system from its super block (format in
// superblock_format.h): ext2, ext3 (ext2 with a journal) or reiserfs, with
// the facts each super block holds. The decoders read only the bytes given;
// probe_device opens the device read-only and reads the two blocks. Any
// thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace volmon {

enum class FsType { kNone, kExt2, kExt3, kReiserfs };
const char* fs_type_name(FsType t);  // "ext2", "ext3", "reiserfs", ""

struct SuperFacts {
  FsType type = FsType::kNone;
  std::uint32_t reservedBlocks = 0;
  std::uint32_t mountCount = 0;
  std::int32_t maxMountCount = 0;
  std::string state;   // "clean", "not clean" or ""
  std::string errors;  // ext2 and ext3: "continue", "remount-ro", "panic" or ""
};

// kNone when `block` (the ext2 super block, `size` bytes) is not one.
SuperFacts decode_ext2(const std::uint8_t* block, std::size_t size);
// kNone when `block` (the reiserfs super block) is not one.
SuperFacts decode_reiserfs(const std::uint8_t* block, std::size_t size);

enum : int { kProbeOk = 0, kProbeCannotOpen = 294, kProbeNotSupported = 295 };

struct ProbeResult {
  int code = kProbeNotSupported;
  SuperFacts facts;
  std::string trace;  // what was found, for the trace (the partition list's test)
  // The same as the facts of one device are gathered: their trace lines.
  std::vector<std::string> factsTrace;
};

// Recognises the file system of the device at `path` (with
// `blockDeviceOnly`, a path that is no block device is not supported).
ProbeResult probe_device(const std::string& path, bool blockDeviceOnly = true);

}  // namespace volmon
