// The heartbeat store: one ready HEART_BEAT packet per network offset, written by the
// main thread whenever it hands a heartbeat to the transport and sent again from the
// daemon's own UDP socket by the heartbeating thread.
//
// An entry is guarded by pseudo_lock, an atomic flag used as a try-lock: the main
// thread takes it (waiting the few instructions a copy lasts) while it rewrites the
// entry; the heartbeating thread takes it without waiting and skips the entry when it
// is taken. The store's capacity is fixed at construction from the signature overhead,
// so that a signed heartbeat always fits. Counters are atomics; any thread may read
// them.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "hb_common/types/adapter_id.h"
#include "pulsard/protocol/protocol_version.h"

inline constexpr int kHeartbeatStoreEntries = 48;
// The unsigned heartbeat: a 76-byte header and at most a 16-byte grace payload; the
// classic 100-byte store leaves 24 bytes for a body or signature.
inline constexpr std::size_t kHeartbeatBaseSize = 100;

struct heartbeat_info {
  std::atomic<bool> is_valid{false};
  std::atomic<bool> pseudo_lock{false};
  std::atomic<unsigned long> num_sent{0};
  std::atomic<unsigned long> num_errors{0};
  std::atomic<unsigned long> num_passes{0};
  std::atomic<unsigned long> num_sent_between_main_thread{0};
  std::size_t size = 0;  // bytes of msg in use
  // What identifies the stored heartbeat (a new packet with the same values keeps it).
  GSgid_t to_group{};
  version vers{};
  std::uint32_t machinesId = 0;
  std::uint32_t machinesInst = 0;
  std::uint32_t fromOffset = 0;
  std::uint32_t to_address = 0;
  std::unique_ptr<std::uint8_t[]> msg;
};

class HeartbeatStore {
 public:
  // capacity := 100 + the bytes a signature adds beyond the 24 the classic store
  // leaves, so a signed heartbeat fits whatever the signature's length.
  explicit HeartbeatStore(std::size_t sig_overhead = 0);
  HeartbeatStore(const HeartbeatStore&) = delete;
  HeartbeatStore& operator=(const HeartbeatStore&) = delete;

  std::size_t capacity() const { return capacity_; }

  // What a stored heartbeat is compared by.
  struct Key {
    GSgid_t to_group;
    version vers;
    std::uint32_t machinesId, machinesInst, fromOffset;
  };

  enum class FillResult { kKept, kStored, kTooLarge };
  // Main thread: keeps the stored packet when key matches a valid entry; otherwise
  // copies the n packet bytes (to_address is where the thread sends them) and marks
  // the entry valid unless valid_for_thread is false (non-IP networks are sent by
  // their module only). kTooLarge, nothing stored, when n exceeds the capacity.
  FillResult fill(int offset, const Key& key, const std::uint8_t* packet, std::size_t n, std::uint32_t to_address,
                  bool valid_for_thread);

  // Main thread: the entry is no longer sent.
  void invalidate(int offset);
  void invalidate_all();
  // Main thread: it sent a heartbeat itself.
  void main_thread_sent(int offset) { entries_[offset].num_sent_between_main_thread = 0; }

  // Heartbeating thread: calls send(packet, n, to_address) for each valid entry it can
  // lock; send returns false on failure. Returns the number of entries sent.
  template <typename Send>
  int for_each_sendable(Send&& send);

  heartbeat_info& entry(int offset) { return entries_[offset]; }
  const heartbeat_info& entry(int offset) const { return entries_[offset]; }
  // Adds one half-second step to every entry (the heartbeating thread).
  void count_pass();

 private:
  void lock(heartbeat_info& e);
  static void unlock(heartbeat_info& e) { e.pseudo_lock.store(false, std::memory_order_release); }

  std::size_t capacity_;
  heartbeat_info entries_[kHeartbeatStoreEntries];
};

template <typename Send>
int HeartbeatStore::for_each_sendable(Send&& send) {
  int sent = 0;
  for (heartbeat_info& e : entries_) {
    if (!e.is_valid.load(std::memory_order_acquire)) continue;
    if (e.pseudo_lock.exchange(true, std::memory_order_acquire)) continue;  // being rewritten
    if (e.is_valid.load(std::memory_order_relaxed)) {
      bool ok = send(e.msg.get(), e.size, e.to_address);
      if (!ok) ++e.num_errors;
      ++e.num_sent;
      ++e.num_sent_between_main_thread;
      ++sent;
    }
    unlock(e);
  }
  return sent;
}
