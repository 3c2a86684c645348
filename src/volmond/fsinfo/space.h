// Space figures of a mounted file system, computed as df(1) shows them:
// percent of space used = ceil(100 x used / (used + available to ordinary
// users)), percent of inodes used = ceil(100 x (inodes - free) / inodes), both
// in integers, and 0 when the divisor is 0 (a file system that reports no
// space). Size in units of 1024 bytes. Any thread.
#pragma once

#include <cstdint>
#include <string>

namespace volmon {

struct SpaceFigures {
  std::uint64_t blocks = 0, bfree = 0, bavail = 0, files = 0, ffree = 0;
  std::uint64_t blockSize = 0;     // f_bsize
  std::uint64_t fragmentSize = 0;  // f_frsize, the unit of the block counts (0: blockSize)
};

struct Usage {
  std::int32_t percentUsed = 0;
  std::int32_t percentInodesUsed = 0;
  std::uint64_t sizeKiB = 0;
  std::uint32_t blockSize = 0;
};

Usage usage_of(const SpaceFigures& f);
// statfs of `dir`; false (errno kept) when it fails.
bool measure(const std::string& dir, SpaceFigures* out);

}  // namespace volmon
