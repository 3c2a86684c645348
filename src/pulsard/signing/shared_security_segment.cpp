/*
 * Owns the System V segment that carries the encoded security record. create makes and attaches
 * it, publish writes a record image into it under the next sequence number, and destroy, also run
 * by the destructor, wipes and removes it. base_ and id_ tell whether anything is held, so
 * publishing without a segment or destroying twice does nothing.
 */
#include "pulsard/signing/shared_security_segment.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "pulsard/signing/security_record_codec.h"

namespace {

// Attempts at creating the segment when a segment under the key keeps
// reappearing (another process re-creating it).
constexpr int kCreateAttempts = 3;

}  // namespace

SharedSecuritySegment::~SharedSecuritySegment() {
  const char* call = nullptr;
  int error = 0;
  destroy(call, error);
}

bool SharedSecuritySegment::create(const std::string& path, Failure& failure) {
  failure = Failure{};
  if (base_ != nullptr || id_ != -1) {
    failure.step = Step::kCreate;
    failure.error = EEXIST;
    return false;
  }
  const key_t key = ::ftok(path.c_str(), kProjectId);
  if (key == static_cast<key_t>(-1)) {
    failure.step = Step::kKey;
    failure.error = errno;
    return false;
  }
  failure.key = key;
  int id = -1;
  // Only EEXIST leads to another try; any other error ends the loop at once. IPC_EXCL ensures that
  // the segment is a new one with this size and mode.
  for (int attempt = 0; attempt < kCreateAttempts && id == -1; ++attempt) {
    id = ::shmget(key, kSecurityRecordSize, IPC_CREAT | IPC_EXCL | 0600);
    if (id != -1 || errno != EEXIST) break;
    // A segment left under this key: remove it and create our own.
    const int old = ::shmget(key, 0, 0);
    if (old != -1) ::shmctl(old, IPC_RMID, nullptr);
  }
  if (id == -1) {
    failure.step = Step::kCreate;
    failure.error = errno;
    return false;
  }
  failure.id = id;
  void* at = ::shmat(id, nullptr, 0);
  if (at == reinterpret_cast<void*>(-1)) {
    failure.step = Step::kAttach;
    // Saved before the shmctl call, which may overwrite errno.
    failure.error = errno;
    ::shmctl(id, IPC_RMID, nullptr);
    return false;
  }
  key_ = key;
  id_ = id;
  base_ = static_cast<std::uint8_t*>(at);
  std::memset(base_, 0, kSecurityRecordSize);
  sequence_ = 0;
  return true;
}

void SharedSecuritySegment::publish(const SecurityRecord& record) {
  if (base_ == nullptr) return;
  std::uint8_t image[kSecurityRecordSize];
  encode_security_record(record, sequence_ + 1, image);
  // Leaves out the first four bytes, because the number is stored separately and last. The first
  // publish after create stores 1.
  std::memcpy(base_ + 4, image + 4, kSecurityRecordSize - 4);
  ++sequence_;
  // The record is complete before a reader can see the new number.
  std::atomic_ref<std::uint32_t> seq(*reinterpret_cast<std::uint32_t*>(base_ + kRecordSequenceOffset));
  std::uint32_t word = 0;
  std::memcpy(&word, image + kRecordSequenceOffset, 4);
  seq.store(word, std::memory_order_release);
  explicit_bzero(image, sizeof image);  // key material
}

bool SharedSecuritySegment::destroy(const char*& failed_call, int& error) {
  bool ok = true;
  if (base_ != nullptr) {
    // Other processes may stay attached after IPC_RMID, so the key bytes are wiped while this
    // mapping still exists.
    std::memset(base_, 0, kSecurityRecordSize);
    if (::shmdt(base_) != 0) {
      ok = false;
      failed_call = "shmdt";
      error = errno;
    }
    base_ = nullptr;
  }
  if (id_ != -1) {
    // Removal is tried even when shmdt failed; ok then keeps the first error as the one reported.
    if (::shmctl(id_, IPC_RMID, nullptr) != 0 && ok) {
      ok = false;
      failed_call = "shmctl";
      error = errno;
    }
    id_ = -1;
  }
  return ok;
}
