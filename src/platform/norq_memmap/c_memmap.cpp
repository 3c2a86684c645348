/*
 * Keeps a first-fit heap inside a shared file mapping. alloc takes a block off the free list and
 * splits it, free joins it with free neighbours and puts it back, and both leave each block's
 * recorded previous size matching the block before it. Changes to the map's header fields end with
 * sealHeader, since the next open recomputes the check word. Internal code works in offsets
 * because remap may move base_. A map found damaged at open sets broken_, which turns alloc, free
 * and compress into no-ops.
 */
#include "platform/norq_memmap/c_memmap.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace norq_base {

namespace {

constexpr std::uint32_t kMagic = 0x4D4D5A4B;  // "KZMM"
constexpr std::uint32_t kVersion = 1;
constexpr std::uint32_t kFileHdr = 64;
constexpr std::uint32_t kBlkHdr = 16;
// The 16-byte header plus the two 4-byte list links a free block keeps in its room: next at +16,
// previous at +20.
constexpr std::uint32_t kMinBlock = 24;
constexpr std::uint32_t kUsed = 0x55424C4B;  // "KLBU"
constexpr std::uint32_t kFree = 0x46424C4B;  // "KLBF"
constexpr std::uint32_t kInitialData = 64 * 1024;

// Header fields (byte offsets).
enum : std::uint32_t {
  // kHCheck must stay last: header_check covers the bytes below it, 0 to 35. The caller's header
  // lies outside that range, so it can change without a new seal.
  kHMagic = 0, kHVersion = 4, kHApp = 8, kHData = 12, kHTotal = 16, kHBlocks = 20, kHFreeBlocks = 24,
  kHFreeBytes = 28, kHFreeHead = 32, kHCheck = 36,
};

// Adds in 64 bits so that a size near the 32-bit limit does not wrap before rounding: 116 gives
// 120, and 120 stays 120.
std::uint32_t align8(std::uint64_t v) { return static_cast<std::uint32_t>((v + 7) & ~std::uint64_t{7}); }

// Size and previous size get different multipliers, so swapping them changes the result. Changing
// any constant here makes existing files read as damaged.
std::uint32_t block_check(std::uint32_t tag, std::uint32_t size, std::uint32_t prev) {
  std::uint32_t x = tag ^ (size * 0x9E3779B1u) ^ (prev * 0x85EBCA77u) ^ 0xC2B2AE3Du;
  x ^= x >> 15;
  x *= 0x2C1B3C6Du;
  x ^= x >> 12;
  return x;
}

std::uint32_t header_check(const unsigned char* p) {
  std::uint32_t h = 2166136261u;
  for (std::uint32_t i = 0; i < kHCheck; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

[[noreturn]] void fail(const char* what, const std::string& path) {
  throw std::system_error(errno, std::generic_category(), std::string(what) + " " + path);
}

}  // namespace

CMemMap::CMemMap(const char* path, unsigned appHeaderSize, int, void*) : path_(path ? path : ""), app_(appHeaderSize) {
  fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd_ < 0) fail("cannot open", path_);
  struct stat st {};
  if (::fstat(fd_, &st) != 0) {
    // close may overwrite errno, which fail reads, so it is saved around the call. The destructor
    // does not run when a constructor throws, hence the close by hand.
    int e = errno;
    ::close(fd_);
    errno = e;
    fail("cannot read the status of", path_);
  }
  if (st.st_size > static_cast<off_t>(0xFFFFFFF0u)) {
    ::close(fd_);
    errno = EFBIG;
    fail("too large:", path_);
  }
  std::uint32_t file = static_cast<std::uint32_t>(st.st_size);
  if (file < dataStart() + kMinBlock) {
    // Too short to hold a single block: it holds nothing to keep.
    if (::ftruncate(fd_, 0) != 0 || !remap(dataStart() + kInitialData)) {
      int e = errno;
      ::close(fd_);
      errno = e;
      fail("cannot size", path_);
    }
    initialize();
    return;
  }
  if (!remap(file)) {
    int e = errno;
    ::close(fd_);
    errno = e;
    fail("cannot map", path_);
  }
  // Damage does not stop the open: the bytes stay mapped and readable, and only the calls that
  // change blocks are refused.
  broken_ = isCorrupted();
}

CMemMap::~CMemMap() {
  if (base_) {
    ::msync(base_, size_, MS_SYNC);
    ::munmap(base_, size_);
  }
  if (fd_ >= 0) ::close(fd_);
}

// A caller's header of 100 bytes ends at 164, so the blocks start at 168.
std::uint32_t CMemMap::dataStart() const { return align8(std::uint64_t{kFileHdr} + app_); }

// memcpy allows any alignment. Nothing is bounds-checked here, so offsets read from the file must
// pass blockOk first or come from a chain already verified.
std::uint32_t CMemMap::rd(std::uint32_t off) const {
  std::uint32_t v;
  std::memcpy(&v, base_ + off, 4);
  return v;
}
void CMemMap::wr(std::uint32_t off, std::uint32_t v) { std::memcpy(base_ + off, &v, 4); }
std::uint32_t CMemMap::hdr(std::uint32_t field) const { return rd(field); }
void CMemMap::setHdr(std::uint32_t field, std::uint32_t v) { wr(field, v); }
void CMemMap::sealHeader() { wr(kHCheck, header_check(base_)); }

// Touching a mapped page that lies wholly past the end of the file raises SIGBUS, which is why the
// order below depends on the direction.
bool CMemMap::remap(std::uint32_t newSize) {
  // Growing: the file first, then the map; shrinking: the other way round, so
  // the map never reaches past the end of the file.
  bool growing = newSize > size_;
  if (growing || !base_)
    if (::ftruncate(fd_, static_cast<off_t>(newSize)) != 0) return false;
  void* p;
  if (base_) p = ::mremap(base_, size_, newSize, MREMAP_MAYMOVE);
  else p = ::mmap(nullptr, newSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  // base_ and size_ are still unchanged here, so the old mapping stays usable when mremap fails.
  if (p == MAP_FAILED) return false;
  base_ = static_cast<unsigned char*>(p);
  size_ = newSize;
  if (!growing && ::ftruncate(fd_, static_cast<off_t>(newSize)) != 0) return false;
  return true;
}

void CMemMap::initialize() {
  std::memset(base_, 0, dataStart());
  std::uint32_t ds = dataStart();
  setHdr(kHMagic, kMagic);
  setHdr(kHVersion, kVersion);
  setHdr(kHApp, app_);
  setHdr(kHData, ds);
  setHdr(kHTotal, size_);
  setHdr(kHBlocks, 0);
  setHdr(kHFreeBlocks, 0);
  setHdr(kHFreeBytes, 0);
  setHdr(kHFreeHead, 0);
  // pushFree reads the size from the block and adds to the counters, so the block is written after
  // they are zeroed and before it is linked. With a 64-byte caller's header the file has 65664
  // bytes, the block 65536 and the free count 65520.
  writeBlock(ds, kFree, size_ - ds, 0);
  pushFree(ds);
  sealHeader();
  broken_ = false;
}

void CMemMap::writeBlock(std::uint32_t at, std::uint32_t tag, std::uint32_t size, std::uint32_t prevSize) {
  wr(at, tag);
  wr(at + 4, size);
  wr(at + 8, prevSize);
  wr(at + 12, block_check(tag, size, prevSize));
}

bool CMemMap::blockOk(std::uint32_t at) const {
  // The upper bound keeps the header reads below inside the map; offset 0, the list's end mark,
  // fails the lower one.
  if (at < dataStart() || at % 8 || at > size_ - kMinBlock) return false;
  std::uint32_t tag = rd(at), size = rd(at + 4), prev = rd(at + 8);
  if (tag != kUsed && tag != kFree) return false;
  if (size < kMinBlock || size % 8 || size > size_ - at) return false;
  return rd(at + 12) == block_check(tag, size, prev);
}

// Subtracts the size now in the block's header, so it must run before writeBlock changes that
// size. Tag and size stay in place, and free still reads the size afterwards.
void CMemMap::unlinkFree(std::uint32_t at) {
  std::uint32_t next = rd(at + kBlkHdr), prev = rd(at + kBlkHdr + 4);
  if (prev) wr(prev + kBlkHdr, next);
  else setHdr(kHFreeHead, next);
  if (next) wr(next + kBlkHdr + 4, prev);
  setHdr(kHFreeBlocks, hdr(kHFreeBlocks) - 1);
  setHdr(kHFreeBytes, hdr(kHFreeBytes) - (rd(at + 4) - kBlkHdr));
}

// The block's final size must already be written, because the free byte count is taken from it.
// The newest free block becomes the head and is the first one alloc tries.
void CMemMap::pushFree(std::uint32_t at) {
  std::uint32_t head = hdr(kHFreeHead);
  wr(at + kBlkHdr, head);
  wr(at + kBlkHdr + 4, 0);
  if (head) wr(head + kBlkHdr + 4, at);
  setHdr(kHFreeHead, at);
  setHdr(kHFreeBlocks, hdr(kHFreeBlocks) + 1);
  setHdr(kHFreeBytes, hdr(kHFreeBytes) + (rd(at + 4) - kBlkHdr));
}

bool CMemMap::headerOk() const {
  if (size_ < dataStart() + kMinBlock) return false;
  // An intact file opened with another caller's header size also fails here, and so counts as
  // damaged.
  return hdr(kHMagic) == kMagic && hdr(kHVersion) == kVersion && hdr(kHApp) == app_ && hdr(kHData) == dataStart() &&
         hdr(kHTotal) == size_ && hdr(kHCheck) == header_check(base_);
}

bool CMemMap::isCorrupted() const {
  if (!base_ || !headerOk()) return true;
  std::uint32_t at = dataStart(), prev = 0, used = 0, frees = 0, freeBytes = 0;
  while (at < size_) {
    // blockOk guarantees a size of at least 24, so the walk always advances. The first block must
    // record a previous size of 0.
    if (!blockOk(at) || rd(at + 8) != prev) return true;
    std::uint32_t size = rd(at + 4);
    if (rd(at) == kUsed) {
      ++used;
    } else {
      // Two free blocks side by side would have been joined.
      if (prev && at >= prev && rd(at - prev) == kFree) return true;
      ++frees;
      freeBytes += size - kBlkHdr;
    }
    prev = size;
    at += size;
  }
  if (at != size_ || used != hdr(kHBlocks) || frees != hdr(kHFreeBlocks) || freeBytes != hdr(kHFreeBytes)) return true;
  // The free list holds exactly the free blocks, each once, linked both ways.
  std::uint32_t f = hdr(kHFreeHead), back = 0, n = 0;
  while (f) {
    // Counting against frees ends the walk even if damaged links form a loop.
    if (++n > frees || !blockOk(f) || rd(f) != kFree || rd(f + kBlkHdr + 4) != back) return true;
    back = f;
    f = rd(f + kBlkHdr);
  }
  return n != frees;
}

void* CMemMap::getHeader() { return base_ + kFileHdr; }

std::uint32_t CMemMap::offset(const void* address) const {
  auto* p = static_cast<const unsigned char*>(address);
  if (!base_ || p < base_ || p >= base_ + size_) return 0;
  return static_cast<std::uint32_t>(p - base_);
}

void* CMemMap::getPtr(std::uint32_t off) const {
  if (!base_ || off == 0 || off >= size_) return nullptr;
  return base_ + off;
}

std::uint32_t CMemMap::getBlkSize(const void* address) const {
  std::uint32_t off = offset(address);
  // offset gives 0 for null or an address outside the map, so those end here too.
  if (off < dataStart() + kBlkHdr) return 0;
  std::uint32_t at = off - kBlkHdr;
  if (!blockOk(at) || rd(at) != kUsed) return 0;
  return rd(at + 4);
}

std::uint32_t CMemMap::getBlockCount() const { return base_ && size_ >= kFileHdr ? hdr(kHBlocks) : 0; }
std::uint32_t CMemMap::getFreeSize() const { return broken_ ? 0 : hdr(kHFreeBytes); }

void* CMemMap::alloc(std::uint32_t size, int mayGrow) {
  // The cap leaves room to add the header and round up without passing 32 bits.
  if (broken_ || size > 0xF0000000u) return nullptr;
  // A request for 100 bytes needs 116 and takes 120; a request for 0 needs 16 and is raised to the
  // 24-byte minimum.
  std::uint32_t need = align8(std::uint64_t{size} + kBlkHdr);
  if (need < kMinBlock) need = kMinBlock;
  std::uint32_t at = 0;
  for (std::uint32_t f = hdr(kHFreeHead); f; f = rd(f + kBlkHdr))
    if (rd(f + 4) >= need) {
      at = f;
      break;
    }
  if (!at) {
    if (!mayGrow || !grow(need)) return nullptr;
    for (std::uint32_t f = hdr(kHFreeHead); f; f = rd(f + kBlkHdr))
      if (rd(f + 4) >= need) {
        at = f;
        break;
      }
    // The growth limit can make grow add less than was needed, so the second search may still find
    // nothing.
    if (!at) return nullptr;
  }
  unlinkFree(at);
  std::uint32_t have = rd(at + 4), prev = rd(at + 8);
  // A remainder of 8 or 16 bytes could not hold a header and links, so it stays with the block.
  // Taking 120 from a block of 65536 leaves a free one of 65416.
  if (have - need >= kMinBlock) {
    std::uint32_t rest = at + need;
    writeBlock(at, kUsed, need, prev);
    writeBlock(rest, kFree, have - need, need);
    if (rest + (have - need) < size_) {
      std::uint32_t next = rest + (have - need);
      // The block after the remainder now has a shorter neighbour; with the old previous size
      // isCorrupted would report damage.
      writeBlock(next, rd(next), rd(next + 4), have - need);
    }
    pushFree(rest);
  } else {
    writeBlock(at, kUsed, have, prev);
  }
  setHdr(kHBlocks, hdr(kHBlocks) + 1);
  sealHeader();
  return base_ + at + kBlkHdr;
}

void CMemMap::free(void* address) {
  if (broken_ || !getBlkSize(address)) return;
  std::uint32_t at = offset(address) - kBlkHdr;
  std::uint32_t size = rd(at + 4), prev = rd(at + 8);
  setHdr(kHBlocks, hdr(kHBlocks) - 1);
  // Join the free block after it.
  std::uint32_t next = at + size;
  if (next < size_ && rd(next) == kFree) {
    // Unlinked while its header still holds its own size. Freeing a 40-byte block between free
    // ones of 48 and 24 gives one block of 112, and the free byte count goes from 40 to 96.
    unlinkFree(next);
    size += rd(next + 4);
  }
  // And the one before it.
  if (prev && prev <= at && at - prev >= dataStart() && blockOk(at - prev) && rd(at - prev) == kFree) {
    std::uint32_t before = at - prev;
    unlinkFree(before);
    size += prev;
    // The joined block starts where the earlier one did, so it takes over that block's previous
    // size.
    prev = rd(before + 8);
    at = before;
  }
  writeBlock(at, kFree, size, prev);
  if (at + size < size_) {
    std::uint32_t n = at + size;
    writeBlock(n, rd(n), rd(n + 4), size);
  }
  pushFree(at);
  sealHeader();
}

bool CMemMap::grow(std::uint32_t need) {
  // Growing by at least a quarter keeps remaps rare as the file gets large. A file of 65664 bytes
  // that needs 120 more grows by the 65536 minimum to 131200.
  std::uint64_t step = std::max<std::uint64_t>({need, size_ / 4, kInitialData});
  std::uint64_t target = std::uint64_t{size_} + align8(step);
  if (target > limit_) target = limit_ & ~std::uint32_t{7};
  if (target <= size_ || target - size_ < kMinBlock) return false;
  std::uint32_t old = size_;
  // The last block, to join a free tail with the new space.
  std::uint32_t last = dataStart(), lastSize = 0;
  // The file stores no offset for its last block, so the whole chain is walked. The sizes are
  // followed unchecked, which relies on alloc having refused a damaged map.
  for (std::uint32_t at = dataStart(); at < old; at += rd(at + 4)) {
    last = at;
    lastSize = rd(at + 4);
  }
  if (!remap(static_cast<std::uint32_t>(target))) {
    ::ftruncate(fd_, static_cast<off_t>(old));
    return false;
  }
  std::uint32_t added = size_ - old;
  // Two free blocks side by side count as damage, so a free tail must absorb the new space.
  if (lastSize && rd(last) == kFree) {
    unlinkFree(last);
    writeBlock(last, kFree, lastSize + added, rd(last + 8));
    pushFree(last);
  } else {
    writeBlock(old, kFree, added, lastSize);
    pushFree(old);
  }
  // headerOk compares this field with the file's real size at the next open.
  setHdr(kHTotal, size_);
  sealHeader();
  return true;
}

void CMemMap::compress(std::uint32_t size) {
  if (broken_ || size != 0) return;
  std::uint32_t last = 0;
  for (std::uint32_t at = dataStart(); at < size_; at += rd(at + 4)) last = at;
  if (!last || rd(last) != kFree) return;
  std::uint32_t keep = dataStart() + kInitialData;
  if (size_ <= keep) return;
  std::uint32_t lastSize = rd(last + 4);
  // Keep the first stretch of the file; cut the free tail beyond it.
  std::uint32_t newSize = std::max(last + kMinBlock, keep);
  if (newSize >= size_) return;
  if (last + kMinBlock > newSize) return;
  unlinkFree(last);
  std::uint32_t tail = newSize - last;
  if (tail < kMinBlock) {
    pushFree(last);
    return;
  }
  writeBlock(last, kFree, tail, rd(last + 8));
  (void)lastSize;
  std::uint32_t old = size_;
  if (!remap(newSize)) {
    // The file keeps its size: give the whole tail back to the free list.
    writeBlock(last, kFree, old - last, rd(last + 8));
    pushFree(last);
    sealHeader();
    return;
  }
  // last is an offset, so it still holds if remap moved the map; the free count now gets the
  // shortened size.
  pushFree(last);
  setHdr(kHTotal, size_);
  sealHeader();
}

// Covers the whole mapping, so the caller's header and block contents are written along with the
// map's own fields.
void CMemMap::sync() {
  if (base_) ::msync(base_, size_, MS_SYNC);
}

void CMemMap::flush() {
  if (base_) ::msync(base_, size_, MS_ASYNC);
}

}  // namespace norq_base
