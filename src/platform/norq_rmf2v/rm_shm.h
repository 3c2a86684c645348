// The shared-memory segment the daemon gives a manager that serves counter or
// quantity attributes: attached read-write, the header page never written,
// value slots placed from the second page on (8 bytes each, aligned to 8, so a
// 4- or 8-byte value sits on its own width), values stored atomically.
// Internal to the framework. Any thread (one mutex).
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace norq_rmf2v {

class RMShmSegment {
 public:
  static constexpr std::uint32_t kNoSegment = 0xFFFFFFFFu;
  RMShmSegment() = default;
  ~RMShmSegment();
  RMShmSegment(const RMShmSegment&) = delete;
  RMShmSegment& operator=(const RMShmSegment&) = delete;

  // Attaches segment `id` (replacing any other). False when it cannot be.
  bool attach(std::uint32_t id);
  // Detaches and forgets the segment.
  void forget();
  // Frees every slot (the daemon asks for every variable again on a new connection).
  void freeAll();
  // Whether the attached segment still exists (not removed by the daemon).
  bool alive();
  std::uint32_t id() const;
  // A free slot's offset, or 0 when the segment is full or absent.
  std::uint64_t alloc();
  void free(std::uint64_t offset);
  // Stores a value of a numeric type at a slot this object placed.
  bool store(std::uint64_t offset, std::uint32_t type, std::uint64_t bits);
  std::size_t size() const { return size_; }

 private:
  mutable std::mutex mu_;
  std::uint32_t id_ = kNoSegment;
  std::uint8_t* base_ = nullptr;
  std::size_t size_ = 0, page_ = 4096;
  std::vector<bool> used_;  // per 8-byte unit from the second page
};

}  // namespace norq_rmf2v
