/*
 * Reads a file system's raw counters with statfs and, as a separate step without system calls,
 * turns them into percentages and a size.
 */
#include "volmond/fsinfo/space.h"

#include <sys/statfs.h>

namespace volmon {

namespace {
std::int32_t percent_up(unsigned __int128 part, unsigned __int128 whole) {
  if (whole == 0) return 0;
  // Adding whole - 1 before dividing rounds up: 1 of 3 gives (100 + 2) / 3 = 34. The 128-bit type
  // keeps part * 100 from overflowing.
  unsigned __int128 p = (part * 100 + whole - 1) / whole;
  return static_cast<std::int32_t>(p > 100 ? 100 : p);
}
}  // namespace

Usage usage_of(const SpaceFigures& f) {
  Usage u;
  std::uint64_t used = f.blocks >= f.bfree ? f.blocks - f.bfree : 0;
  // Blocks reserved for root count in neither term: 1000 blocks, 100 free and 50 available give
  // 900 of 950, so 95 percent.
  u.percentUsed = percent_up(used, static_cast<unsigned __int128>(used) + f.bavail);
  std::uint64_t iused = f.files >= f.ffree ? f.files - f.ffree : 0;
  u.percentInodesUsed = percent_up(iused, f.files);
  std::uint64_t unit = f.fragmentSize ? f.fragmentSize : f.blockSize;
  u.sizeKiB = static_cast<std::uint64_t>(static_cast<unsigned __int128>(f.blocks) * unit / 1024);
  u.blockSize = static_cast<std::uint32_t>(f.blockSize);
  return u;
}

bool measure(const std::string& dir, SpaceFigures* out) {
  struct statfs s{};
  if (::statfs(dir.c_str(), &s) != 0) return false;
  out->blocks = s.f_blocks;
  out->bfree = s.f_bfree;
  out->bavail = s.f_bavail;
  out->files = s.f_files;
  out->ffree = s.f_ffree;
  out->blockSize = static_cast<std::uint64_t>(s.f_bsize);
  out->fragmentSize = static_cast<std::uint64_t>(s.f_frsize);
  return true;
}

}  // namespace volmon
