// A file mapped into memory and carved into blocks, for data that must outlive
// the process (the audit log). The caller keeps positions as 32-bit offsets into
// the map (0 is never a block); a block keeps its offset for as long as it is
// allocated. Addresses are only good until the next call that may move the map
// (alloc with growth, compress): take them again with getPtr afterwards.
//
// File layout (little-endian, every offset from the start of the file):
//   0   "KZMM", version 1, application header size, data start, total size,
//       allocated blocks, free blocks, free bytes, first free block, header check
//   64  the application header (its size given at construction)
//   data start: blocks back to back up to the total size; each has a 16-byte
//       header {tag (used or free), size (header included, a multiple of 8),
//       size of the block before it, check word over the three}; a free block's
//       first 8 bytes link it into the free list.
// A map whose own structures are damaged (header, block chain, free list) is
// still mapped and readable, so that a caller can rescue its data from the raw
// bytes, but isCorrupted() says so and alloc/free refuse to touch it.
//
// Not thread-safe: the owner serialises every call (the audit log holds its
// read-write lock around them). The file is made 0600.
#pragma once

#include <cstdint>
#include <string>

namespace norq_base {

class CMemMap {
 public:
  // Opens `path`, creating it when it is missing (or too short to hold the
  // headers, so it holds nothing). Throws std::system_error when the file cannot be
  // opened, sized or mapped. `flags` and `reserved` are kept for callers.
  CMemMap(const char* path, unsigned appHeaderSize, int flags, void* reserved);
  ~CMemMap();
  CMemMap(const CMemMap&) = delete;
  CMemMap& operator=(const CMemMap&) = delete;

  // The application header (appHeaderSize bytes).
  void* getHeader();
  // A block with room for at least `size` bytes, or null. mayGrow 0 uses free
  // space only; 1 may extend the file, which may move the whole map.
  void* alloc(std::uint32_t size, int mayGrow);
  // Gives a block back (an address that is not an allocated block is ignored).
  void free(void* address);
  // The offset of an address inside the map (0 outside it).
  std::uint32_t offset(const void* address) const;
  // The address of an offset, or null when the offset is outside the map.
  void* getPtr(std::uint32_t offset) const;
  // The size of the block whose room starts at `address`, its header included;
  // 0 when `address` does not start the room of an allocated block.
  std::uint32_t getBlkSize(const void* address) const;
  static std::uint32_t getBlkHdrSize() { return 16; }
  std::uint32_t getBlockCount() const;
  // Bytes that alloc can hand out without growing (the rooms of free blocks).
  std::uint32_t getFreeSize() const;
  // The size of the map (the file) in bytes.
  std::uint32_t getTotalSize() const { return size_; }
  // Gives unused space at the end of the file back (size 0: all of it); free
  // neighbours are joined as they are freed. May move the map.
  void compress(std::uint32_t size);
  // Whether the map's own structures are damaged (walks every block).
  bool isCorrupted() const;
  // Writes the map to the file and waits for it.
  void sync();
  // Starts writing the map to the file without waiting.
  void flush();
  const std::string& path() const { return path_; }
  // The largest size the file may grow to (default just under 4 GiB).
  void setGrowthLimit(std::uint32_t bytes) { limit_ = bytes; }

 private:
  void initialize();
  bool remap(std::uint32_t newSize);
  bool grow(std::uint32_t need);
  bool headerOk() const;
  void sealHeader();
  std::uint32_t hdr(std::uint32_t field) const;
  void setHdr(std::uint32_t field, std::uint32_t v);
  std::uint32_t rd(std::uint32_t off) const;
  void wr(std::uint32_t off, std::uint32_t v);
  void writeBlock(std::uint32_t at, std::uint32_t tag, std::uint32_t size, std::uint32_t prevSize);
  bool blockOk(std::uint32_t at) const;
  void unlinkFree(std::uint32_t at);
  void pushFree(std::uint32_t at);
  std::uint32_t dataStart() const;

  std::string path_;
  unsigned app_;
  int fd_ = -1;
  unsigned char* base_ = nullptr;
  std::uint32_t size_ = 0;
  std::uint32_t limit_ = 0xFFF00000u;
  bool broken_ = false;  // found damaged at open: never changed by alloc/free
};

}  // namespace norq_base
