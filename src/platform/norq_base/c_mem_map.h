// A file of blocks mapped into memory (the audit log's store): a file header
// of the map's own, the caller's header (appHeaderSize bytes), then blocks,
// each with an 8-byte header, allocated first-fit from a free list kept in
// the file, freed blocks merged with free neighbours.
//
// Positions are 32-bit offsets from the file start (0 = none): an allocation
// that may grow the file (mayGrow) can move the whole map, so callers keep
// offsets and turn them into addresses with getPtr after every such call.
// compress(size) gives back free space at the end of the file (0: all of it);
// allocated blocks never move. isCorrupted walks every block and the free
// list and checks each header against the file's bounds.
//
// File format (little-endian): 0 "NQMM", 4 u32 version 1, 8 u32 file size,
// 12 u32 caller's header size, 16 u32 allocated block count, 20 u32 first free
// block, 24 u32 free bytes, 28 u32 start of the blocks; the caller's header at
// 64. Block header: u32 size with bit 0 set when allocated, u32 0xB10CB10C
// (allocated) or the next free block's offset (free).
//
// Threads: every call is serialised by the object's mutex; addresses handed
// out are valid until the next growing alloc or compress.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace norq_base {

class CMemMap {
 public:
  // Opens or creates `path` (mode 0600). Throws CException when it cannot,
  // or when an existing file is not a map.
  CMemMap(const char* path, unsigned appHeaderSize, int flags = 0, void* reserved = nullptr);
  ~CMemMap();
  CMemMap(const CMemMap&) = delete;
  CMemMap& operator=(const CMemMap&) = delete;

  void* getHeader();
  // A block of at least `size` bytes, or null when there is no room (and
  // mayGrow is 0, or the file cannot grow).
  void* alloc(unsigned size, int mayGrow);
  void free(void* addr);
  std::uint32_t offset(const void* addr) const;
  void* getPtr(std::uint32_t offset) const;
  // The block's size with its header.
  unsigned getBlkSize(const void* addr) const;
  static unsigned getBlkHdrSize() { return 8; }
  unsigned getBlockCount() const;
  unsigned getFreeSize() const;
  unsigned getTotalSize() const;
  // Gives back up to `size` bytes of free space at the end (0: all); returns
  // how many bytes the file shrank.
  unsigned compress(unsigned size);
  bool isCorrupted() const;
  int sync();

 private:
  std::uint32_t rd(std::uint32_t off) const;
  void wr(std::uint32_t off, std::uint32_t v);
  bool grow(std::uint32_t need);
  void insertFree(std::uint32_t blk);
  void unlinkFree(std::uint32_t blk);
  bool valid(std::uint32_t blk) const;
  mutable std::mutex mu_;
  int fd_ = -1;
  std::uint8_t* base_ = nullptr;
  std::uint32_t size_ = 0;
  std::string path_;
};

}  // namespace norq_base
