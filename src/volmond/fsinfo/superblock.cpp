/*
 * Recognises a file system by reading fixed byte ranges of a device and checking the magic in
 * them. probe_device does the input and output and picks the decoder; the decoders work on a plain
 * buffer and signal a mismatch by leaving the type at kNone. The ext2 family is tried first, and
 * reiserfs only when that finds nothing.
 */
#include "volmond/fsinfo/superblock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "volmond/fsinfo/superblock_format.h"

namespace volmon {

namespace {

// Built byte by byte, so the result depends neither on the host's byte order nor on the pointer's
// alignment: bytes 0x53 0xEF give 0xEF53.
std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t le32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// All or nothing: short reads are continued and interrupted ones repeated, but reaching the end of
// the device before `size` bytes is a failure. The buffer is sized anew on each call, so one
// vector can serve both super blocks.
bool read_at(int fd, std::size_t offset, std::size_t size, std::vector<std::uint8_t>* out) {
  out->assign(size, 0);
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::pread(fd, out->data() + done, size - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

const char* fs_type_name(FsType t) {
  switch (t) {
    case FsType::kExt2: return "ext2";
    case FsType::kExt3: return "ext3";
    case FsType::kReiserfs: return "reiserfs";
    default: return "";
  }
}

SuperFacts decode_ext2(const std::uint8_t* b, std::size_t size) {
  SuperFacts f;
  // This one check covers each fixed offset read below; the furthest field ends at byte 96.
  if (!b || size < sb::kExt2Size) return f;
  std::uint16_t magic = le16(b + sb::kExt2Magic);
  if (magic != sb::kExt2MagicValue && magic != sb::kExt2OldMagicValue) return f;
  // Both types share the magic; the journal bit alone tells them apart.
  f.type = (le32(b + sb::kExt2CompatFeatures) & sb::kExt3HasJournal) ? FsType::kExt3 : FsType::kExt2;
  f.reservedBlocks = le32(b + sb::kExt2ReservedBlocks);
  f.mountCount = le16(b + sb::kExt2MountCount);
  // The field is signed on disk: 0xFFFF must become -1, not 65535, so it passes through int16_t
  // before widening.
  f.maxMountCount = static_cast<std::int16_t>(le16(b + sb::kExt2MaxMountCount));
  // A value other than 0 or 1 leaves the state empty, which callers must accept as unknown.
  switch (le16(b + sb::kExt2State)) {
    case 0: f.state = "not clean"; break;
    case 1: f.state = "clean"; break;
    default: break;
  }
  switch (le16(b + sb::kExt2Errors)) {
    case 1: f.errors = "continue"; break;
    case 2: f.errors = "remount-ro"; break;
    case 3: f.errors = "panic"; break;
    default: break;
  }
  return f;
}

SuperFacts decode_reiserfs(const std::uint8_t* b, std::size_t size) {
  SuperFacts f;
  if (!b || size < sb::kReiserSize) return f;
  const std::uint8_t* m = b + sb::kReiserMagic;
  // The lengths 9 and 10 take in the terminating zero, so a longer name that merely starts with
  // the magic does not match.
  if (std::memcmp(m, "ReIsErFs\0", 9) != 0 && std::memcmp(m, "ReIsEr2Fs\0", 10) != 0) return f;
  f.type = FsType::kReiserfs;
  // The numbering differs from ext2's: here 2, not 0, means not clean.
  switch (le16(b + sb::kReiserUmountState)) {
    case 1: f.state = "clean"; break;
    case 2: f.state = "not clean"; break;
    default: break;
  }
  return f;
}

ProbeResult probe_device(const std::string& path, bool blockDeviceOnly) {
  ProbeResult r;
  const std::string q = "\"" + path + "\"";
  struct stat st{};
  // stat follows symbolic links, so a link to a block device passes. With blockDeviceOnly off,
  // regular files are accepted too, but directories and character devices are still refused,
  // before anything is opened.
  if (::stat(path.c_str(), &st) != 0 || (blockDeviceOnly && !S_ISBLK(st.st_mode)) ||
      (!blockDeviceOnly && !S_ISBLK(st.st_mode) && !S_ISREG(st.st_mode))) {
    r.code = kProbeNotSupported;
    r.trace = "      " + q + " is not supported";
    r.factsTrace = {"System call stat(devNameSystem, &statbuf) failed"};
    return r;
  }
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    r.code = kProbeCannotOpen;
    r.trace = "      " + q + " is not supported";
    r.factsTrace = {"Cannot open device " + q};
    return r;
  }
  std::vector<std::uint8_t> block;
  bool ext_read = read_at(fd, sb::kExt2Offset, sb::kExt2Size, &block);
  if (ext_read) {
    r.facts = decode_ext2(block.data(), block.size());
    // A match here ends the probe, so a device that also holds a reiserfs magic at its later
    // offset is still reported as ext2 or ext3.
    if (r.facts.type != FsType::kNone) {
      ::close(fd);
      r.code = kProbeOk;
      r.trace = "    " + q + " is an " + fs_type_name(r.facts.type) + " file system";
      return r;
    }
  }
  // Tried even when the first read failed; the descriptor is not needed after this, whatever the
  // result.
  bool reiser_read = read_at(fd, sb::kReiserOffset, sb::kReiserSize, &block);
  ::close(fd);
  if (reiser_read) {
    r.facts = decode_reiserfs(block.data(), block.size());
    if (r.facts.type != FsType::kNone) {
      r.code = kProbeOk;
      r.trace = "    " + q + "  is a reiserfs";
      r.factsTrace = {"is a  reiser file system."};
      return r;
    }
  }
  r.code = kProbeNotSupported;
  r.facts = SuperFacts{};
  // The code is the same in each case; only the trace texts depend on which of the two reads
  // succeeded.
  if (!ext_read) {
    r.trace = "    " + q + " is not a ext2, or ext3 or a reiserfs and is not supported";
    r.factsTrace = {"Not a  ext2 or ext3 file system super block", "Not a  reiser file syetem super block"};
  } else if (reiser_read) {
    r.trace = "    " + q + "  is not a reiser fs, either, and not supported";
    r.factsTrace = {"Not a  reiser file system super block"};
  } else {
    r.trace = "    " + q + "  is not a reiser fs, either and not supported";
    r.factsTrace = {"Not a  reiser file system super block"};
  }
  return r;
}

}  // namespace volmon
