/*
 * Attaches a System V shared-memory segment and hands out 8-byte slots in it, tracked by one flag
 * per slot. alloc returns a byte offset from the segment's start, and store writes there only
 * while that slot is marked used. The mutex covers both mapping and flags, so a detach cannot fall
 * in the middle of a store.
 */
#include "platform/norq_rmf2v/rm_shm.h"

#include <sys/ipc.h>
#include <sys/shm.h>
#include <unistd.h>

#include "proto/rm_stream/shm_layout.h"

namespace norq_rmf2v {

RMShmSegment::~RMShmSegment() { forget(); }

bool RMShmSegment::attach(std::uint32_t id) {
  std::lock_guard<std::mutex> lock(mu_);
  // Attaching the current id again keeps the mapping and the slots already placed.
  if (base_ && id_ == id) return true;
  if (base_) ::shmdt(base_);
  base_ = nullptr;
  id_ = kNoSegment;
  used_.clear();
  shmid_ds ds{};
  if (::shmctl(static_cast<int>(id), IPC_STAT, &ds) != 0) return false;
  void* p = ::shmat(static_cast<int>(id), nullptr, 0);
  if (p == reinterpret_cast<void*>(-1)) return false;
  long pg = ::sysconf(_SC_PAGESIZE);
  page_ = pg > 0 ? static_cast<std::size_t>(pg) : 4096;
  if (ds.shm_segsz <= page_) {
    ::shmdt(p);
    return false;
  }
  base_ = static_cast<std::uint8_t*>(p);
  size_ = ds.shm_segsz;
  id_ = id;
  // With 4096-byte pages, an 8192-byte segment has (8192 - 4096) / 8 = 512 slots.
  used_.assign((size_ - page_) / 8, false);
  return true;
}

void RMShmSegment::forget() {
  std::lock_guard<std::mutex> lock(mu_);
  if (base_) ::shmdt(base_);
  base_ = nullptr;
  id_ = kNoSegment;
  used_.clear();
  size_ = 0;
}

void RMShmSegment::freeAll() {
  std::lock_guard<std::mutex> lock(mu_);
  used_.assign(used_.size(), false);
}

bool RMShmSegment::alive() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!base_) return false;
  shmid_ds ds{};
  if (::shmctl(static_cast<int>(id_), IPC_STAT, &ds) != 0) return false;
  // A segment marked for removal can still be queried while processes have it attached, so a
  // successful IPC_STAT alone does not prove it will stay.
  return !(ds.shm_perm.mode & SHM_DEST);
}

std::uint32_t RMShmSegment::id() const {
  std::lock_guard<std::mutex> lock(mu_);
  return id_;
}

std::uint64_t RMShmSegment::alloc() {
  std::lock_guard<std::mutex> lock(mu_);
  for (std::size_t i = 0; i < used_.size(); ++i)
    if (!used_[i]) {
      used_[i] = true;
      // Slot 2 with a 4096-byte page is at 4112. No slot lies in the first page, which leaves 0
      // free to mean failure.
      return page_ + i * 8;
    }
  return 0;
}

void RMShmSegment::free(std::uint64_t offset) {
  std::lock_guard<std::mutex> lock(mu_);
  if (offset < page_) return;
  std::size_t i = (offset - page_) / 8;
  if (i < used_.size()) used_[i] = false;
}

bool RMShmSegment::store(std::uint64_t offset, std::uint32_t type, std::uint64_t bits) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!base_ || offset < page_ || !rmp::shm::slot_ok(size_, page_, offset, type)) return false;
  std::size_t i = (offset - page_) / 8;
  if (i >= used_.size() || !used_[i]) return false;
  rmp::shm::store_value(base_, offset, type, bits);
  return true;
}

}  // namespace norq_rmf2v
