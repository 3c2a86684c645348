/*
 * Keeps one prebuilt packet per slot, so that a second thread can resend it without the main
 * thread's help. Filling and invalidating take the slot's flag, which for_each_sendable() also
 * holds while it sends. Buffers are allocated once, at construction.
 */
#include "pulsard/membership/heartbeat_store.h"

#include <cstring>

#include "hb_common/util/fatal.h"

namespace {

constexpr std::size_t kClassicSignatureRoom = 24;

}  // namespace

// An overhead of 40 gives 100 + 16 = 116 bytes; the test keeps one below 24 from wrapping the
// unsigned subtraction.
HeartbeatStore::HeartbeatStore(std::size_t sig_overhead)
    : capacity_(kHeartbeatBaseSize + (sig_overhead > kClassicSignatureRoom ? sig_overhead - kClassicSignatureRoom : 0)) {
  for (heartbeat_info& e : entries_) e.msg = std::make_unique<std::uint8_t[]>(capacity_);
}

void HeartbeatStore::lock(heartbeat_info& e) {
  // The other holder is the heartbeating thread copying at most a few hundred bytes.
  while (e.pseudo_lock.exchange(true, std::memory_order_acquire)) {
  }
}

HeartbeatStore::FillResult HeartbeatStore::fill(int offset, const Key& key, const std::uint8_t* packet, std::size_t n,
                                                std::uint32_t to_address, bool valid_for_thread) {
  PULSAR_ASSERT(offset >= 0 && offset < kHeartbeatStoreEntries);
  heartbeat_info& e = entries_[offset];
  // Needs no lock, as only the main thread writes these fields. Packet bytes and to_address are
  // not compared.
  if (e.is_valid.load(std::memory_order_relaxed) && e.to_group == key.to_group && SAME_VERSION(e.vers, key.vers) &&
      e.machinesId == key.machinesId && e.machinesInst == key.machinesInst && e.fromOffset == key.fromOffset)
    return FillResult::kKept;
  if (n > capacity_) return FillResult::kTooLarge;
  lock(e);
  std::memcpy(e.msg.get(), packet, n);
  e.size = n;
  e.to_group = key.to_group;
  e.vers = key.vers;
  e.machinesId = key.machinesId;
  e.machinesInst = key.machinesInst;
  e.fromOffset = key.fromOffset;
  e.to_address = to_address;
  // Relaxed is enough: unlock() releases, and the sender checks is_valid again under the flag.
  e.is_valid.store(valid_for_thread, std::memory_order_relaxed);
  unlock(e);
  return FillResult::kStored;
}

void HeartbeatStore::invalidate(int offset) {
  PULSAR_ASSERT(offset >= 0 && offset < kHeartbeatStoreEntries);
  heartbeat_info& e = entries_[offset];
  // Waits out a send in progress, so the old packet is not sent after this returns.
  lock(e);
  e.is_valid.store(false, std::memory_order_relaxed);
  unlock(e);
}

void HeartbeatStore::invalidate_all() {
  for (int i = 0; i < kHeartbeatStoreEntries; ++i) invalidate(i);
}

void HeartbeatStore::count_pass() {
  for (heartbeat_info& e : entries_) ++e.num_passes;
}
