/*
 * Keeps a heap of blocks inside a memory-mapped file, so its contents outlast the process. After a
 * 64-byte header and the application's own header come blocks laid end to end, the free ones also
 * chained by offset. alloc and free work on that chain through unlinkFree and insertFree; grow and
 * compress resize the file. Either may move the mapping, so pointers taken earlier can become
 * invalid, while offsets still work with getPtr. The helpers, from rd to grow, take no lock and
 * rely on their caller holding mu_.
 */
#include "platform/norq_base/c_mem_map.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/norq_base/c_exception.h"

namespace norq_base {

namespace {
constexpr std::uint32_t kMagic = 0x4D4D514E;  // "NQMM"
// Stands in the second word of a used block; in a free block the same word holds the offset of the
// next free block, with 0 ending the chain.
constexpr std::uint32_t kUsed = 0xB10CB10Cu;
constexpr std::uint32_t kFileHdr = 64;
constexpr std::uint32_t kInitial = 64 * 1024;
constexpr std::uint32_t kMaxSize = 0x7FFFF000u;
// Byte offsets of the header fields, not their values: the version field at offset 4 holds 1.
enum : std::uint32_t { kVersion = 4, kSize = 8, kAppSize = 12, kCount = 16, kFreeHead = 20, kFreeBytes = 24, kStart = 28 };

std::uint32_t round8(std::uint64_t v) { return static_cast<std::uint32_t>((v + 7) & ~std::uint64_t{7}); }

[[noreturn]] void fail(const char* what, int e) { throw CException(what, __LINE__, __FILE__, e); }
}  // namespace

std::uint32_t CMemMap::rd(std::uint32_t off) const {
  std::uint32_t v;
  std::memcpy(&v, base_ + off, 4);
  return le32toh(v);
}

void CMemMap::wr(std::uint32_t off, std::uint32_t v) {
  v = htole32(v);
  std::memcpy(base_ + off, &v, 4);
}

// An empty file is formatted; any other must carry this layout and the same appHeaderSize, or
// EINVAL is thrown. With appHeaderSize 100, blocks start at round8(164) = 168, and a new
// 65536-byte file holds one free block of 65368.
CMemMap::CMemMap(const char* path, unsigned appHeaderSize, int, void*) : path_(path ? path : "") {
  fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) fail("CMemMap open", errno);
  struct stat st{};
  if (::fstat(fd_, &st) != 0) fail("CMemMap fstat", errno);
  std::uint32_t start = round8(kFileHdr + static_cast<std::uint64_t>(appHeaderSize));
  bool fresh = st.st_size == 0;
  if (fresh) {
    if (::ftruncate(fd_, kInitial) != 0) fail("CMemMap ftruncate", errno);
    size_ = kInitial;
  } else {
    if (st.st_size < kFileHdr || st.st_size > kMaxSize) fail("CMemMap size", EINVAL);
    size_ = static_cast<std::uint32_t>(st.st_size);
  }
  void* m = ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (m == MAP_FAILED) fail("CMemMap mmap", errno);
  base_ = static_cast<std::uint8_t*>(m);
  if (fresh) {
    std::memset(base_, 0, start);
    wr(0, kMagic);
    wr(kVersion, 1);
    wr(kSize, size_);
    wr(kAppSize, appHeaderSize);
    wr(kStart, start);
    wr(kCount, 0);
    wr(start, size_ - start);  // one free block
    wr(start + 4, 0);
    wr(kFreeHead, start);
    wr(kFreeBytes, size_ - start);
  } else if (rd(0) != kMagic || rd(kVersion) != 1 || rd(kSize) != size_ || rd(kAppSize) != appHeaderSize ||
             rd(kStart) != start) {
    ::munmap(base_, size_);
    ::close(fd_);
    base_ = nullptr;
    fd_ = -1;
    fail("CMemMap header", EINVAL);
  }
}

CMemMap::~CMemMap() {
  if (base_) {
    ::msync(base_, size_, MS_SYNC);
    ::munmap(base_, size_);
  }
  if (fd_ >= 0) ::close(fd_);
}

void* CMemMap::getHeader() {
  std::lock_guard<std::mutex> lock(mu_);
  return base_ + kFileHdr;
}

// Block sizes are multiples of 8, so bit 0 of the size word is free to mark a used block and is
// masked off here. The range tests come first so that the size word itself is read inside the map.
bool CMemMap::valid(std::uint32_t blk) const {
  std::uint32_t start = rd(kStart);
  if (blk < start || blk > size_ - 8 || (blk & 7)) return false;
  std::uint32_t s = rd(blk) & ~1u;
  return s >= 8 && (s & 7) == 0 && s <= size_ - blk;
}

void CMemMap::unlinkFree(std::uint32_t blk) {
  std::uint32_t prev = 0, cur = rd(kFreeHead);
  // No block is under 8 bytes, so size_ / 8 steps cover a sound list, and a loop in a damaged one
  // still ends.
  for (unsigned guard = 0; cur && guard < size_ / 8; ++guard) {
    if (!valid(cur)) return;  // a damaged list: isCorrupted reports it
    if (cur == blk) {
      std::uint32_t next = rd(cur + 4);
      if (prev) wr(prev + 4, next);
      else wr(kFreeHead, next);
      return;
    }
    prev = cur;
    cur = rd(cur + 4);
  }
}

// Keeps the free list in offset order and merges neighbours.
void CMemMap::insertFree(std::uint32_t blk) {
  std::uint32_t prev = 0, cur = rd(kFreeHead);
  for (unsigned guard = 0; cur && cur < blk && guard < size_ / 8; ++guard) {
    if (!valid(cur)) {
      cur = 0;
      break;
    }
    prev = cur;
    cur = rd(cur + 4);
  }
  if (cur && !valid(cur)) cur = 0;
  wr(blk + 4, cur);
  if (prev) wr(prev + 4, blk);
  else wr(kFreeHead, blk);
  // Merging with the next block first lets the second merge take in all three. With free blocks at
  // 168 (112 bytes) and 344 (200) around blk 280 (64), blk becomes 264, then 168 becomes 376.
  std::uint32_t s = rd(blk);
  if (cur && blk + s == cur) {  // merge with the next
    wr(blk, s + rd(cur));
    wr(blk + 4, rd(cur + 4));
  }
  if (prev && prev + rd(prev) == blk) {  // merge into the previous
    wr(prev, rd(prev) + rd(blk));
    wr(prev + 4, rd(blk + 4));
  }
}

bool CMemMap::grow(std::uint32_t need) {
  std::uint64_t add = std::max<std::uint64_t>(need, size_ / 2);
  std::uint64_t nsize = round8(static_cast<std::uint64_t>(size_) + add);
  nsize = (nsize + 4095) & ~std::uint64_t{4095};
  if (nsize > kMaxSize) return false;
  // The file is lengthened before the mapping, since touching a mapped page past the end of the
  // file raises SIGBUS.
  if (::ftruncate(fd_, static_cast<off_t>(nsize)) != 0) return false;
  void* m = ::mremap(base_, size_, nsize, MREMAP_MAYMOVE);
  if (m == MAP_FAILED) return false;
  base_ = static_cast<std::uint8_t*>(m);
  std::uint32_t blk = size_;
  std::uint32_t bs = static_cast<std::uint32_t>(nsize) - size_;
  size_ = static_cast<std::uint32_t>(nsize);
  wr(kSize, size_);
  wr(blk, bs);
  wr(kFreeBytes, rd(kFreeBytes) + bs);
  insertFree(blk);
  return true;
}

void* CMemMap::alloc(unsigned size, int mayGrow) {
  std::lock_guard<std::mutex> lock(mu_);
  std::uint64_t need64 = round8(static_cast<std::uint64_t>(size) + 8);
  if (need64 > kMaxSize) return nullptr;
  std::uint32_t need = static_cast<std::uint32_t>(need64);
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::uint32_t cur = rd(kFreeHead);
    for (unsigned guard = 0; cur && guard < size_ / 8; ++guard) {
      if (!valid(cur)) return nullptr;
      std::uint32_t s = rd(cur);
      if (s >= need) {
        // Must come before the header is written: kUsed overwrites the link to the next free
        // block, which unlinkFree reads.
        unlinkFree(cur);
        // A remainder under 16 bytes stays with the block. A request for 100 needs 112; taken from
        // 65368 free bytes at 168, it leaves 65256 at 280 and returns the address at offset 176.
        if (s - need >= 16) {
          wr(cur + need, s - need);
          insertFree(cur + need);
          s = need;
        }
        wr(cur, s | 1u);
        wr(cur + 4, kUsed);
        wr(kCount, rd(kCount) + 1);
        wr(kFreeBytes, rd(kFreeBytes) - s);
        std::memset(base_ + cur + 8, 0, s - 8);
        return base_ + cur + 8;
      }
      cur = rd(cur + 4);
    }
    if (!mayGrow || !grow(need)) return nullptr;
  }
  return nullptr;
}

void CMemMap::free(void* addr) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!addr) return;
  auto* p = static_cast<std::uint8_t*>(addr);
  if (p < base_ + 8 || p >= base_ + size_) return;
  std::uint32_t blk = static_cast<std::uint32_t>(p - base_) - 8;
  if (!valid(blk) || !(rd(blk) & 1u) || rd(blk + 4) != kUsed) return;  // not a block of this map: ignored
  std::uint32_t s = rd(blk) & ~1u;
  wr(blk, s);
  wr(kCount, rd(kCount) - 1);
  wr(kFreeBytes, rd(kFreeBytes) + s);
  insertFree(blk);
}

std::uint32_t CMemMap::offset(const void* addr) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto* p = static_cast<const std::uint8_t*>(addr);
  // 0 can mean no address because offset 0 is the map's own header; getPtr turns it back into
  // null.
  if (!p || p < base_ || p >= base_ + size_) return 0;
  return static_cast<std::uint32_t>(p - base_);
}

void* CMemMap::getPtr(std::uint32_t off) const {
  std::lock_guard<std::mutex> lock(mu_);
  return off && off < size_ ? base_ + off : nullptr;
}

unsigned CMemMap::getBlkSize(const void* addr) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto* p = static_cast<const std::uint8_t*>(addr);
  if (!p || p < base_ + 8 || p >= base_ + size_) return 0;
  std::uint32_t blk = static_cast<std::uint32_t>(p - base_) - 8;
  return valid(blk) ? rd(blk) & ~1u : 0;
}

unsigned CMemMap::getBlockCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return rd(kCount);
}

unsigned CMemMap::getFreeSize() const {
  std::lock_guard<std::mutex> lock(mu_);
  return rd(kFreeBytes);
}

unsigned CMemMap::getTotalSize() const {
  std::lock_guard<std::mutex> lock(mu_);
  return size_;
}

unsigned CMemMap::compress(unsigned size) {
  std::lock_guard<std::mutex> lock(mu_);
  // The last block, when free, can be given back.
  std::uint32_t cur = rd(kFreeHead), last = 0;
  for (unsigned guard = 0; cur && guard < size_ / 8; ++guard) {
    if (!valid(cur)) return 0;
    last = cur;
    cur = rd(cur + 4);
  }
  // The list is in offset order, so its last entry is the only one that can touch the end of the
  // map.
  if (!last || last + rd(last) != size_) return 0;
  std::uint32_t s = rd(last);
  std::uint32_t give = size ? std::min<std::uint32_t>(size, s) : s;
  std::uint32_t keep = s - give;
  if (keep && keep < 16) {
    give -= 16 - keep;
    keep = 16;
  }
  // With 10000 bytes free at the end and size 0, 8192 are given back and 1808 stay as a free
  // block.
  give &= ~4095u;  // whole pages
  if (!give) return 0;
  keep = s - give;
  std::uint32_t nsize = size_ - give;
  if (keep) {
    wr(last, keep);
  } else {
    unlinkFree(last);
  }
  wr(kFreeBytes, rd(kFreeBytes) - give);
  wr(kSize, nsize);
  // The mapping shrinks before the file does, so no mapped page is left beyond the file's end.
  void* m = ::mremap(base_, size_, nsize, MREMAP_MAYMOVE);
  if (m == MAP_FAILED) return 0;
  base_ = static_cast<std::uint8_t*>(m);
  size_ = nsize;
  if (::ftruncate(fd_, nsize) != 0) return 0;
  return give;
}

bool CMemMap::isCorrupted() const {
  std::lock_guard<std::mutex> lock(mu_);
  if (rd(0) != kMagic || rd(kSize) != size_) return true;
  std::uint32_t start = rd(kStart), used = 0, freeb = 0;
  // valid requires a size of at least 8 that ends inside the map, so the walk advances and stops
  // exactly at size_.
  for (std::uint32_t b = start; b < size_;) {
    if (!valid(b)) return true;
    std::uint32_t w = rd(b), s = w & ~1u;
    if (w & 1u) {
      if (rd(b + 4) != kUsed) return true;
      ++used;
    } else {
      freeb += s;
    }
    b += s;
  }
  if (used != rd(kCount) || freeb != rd(kFreeBytes)) return true;
  std::uint32_t listed = 0;
  std::uint32_t cur = rd(kFreeHead);
  for (unsigned guard = 0; cur; ++guard) {
    if (guard > size_ / 8 || !valid(cur) || (rd(cur) & 1u)) return true;
    listed += rd(cur);
    cur = rd(cur + 4);
  }
  // The sums differ when a free block is missing from the list, which the walk over the blocks
  // cannot see.
  return listed != freeb;
}

int CMemMap::sync() {
  std::lock_guard<std::mutex> lock(mu_);
  return ::msync(base_, size_, MS_SYNC);
}

}  // namespace norq_base
