/*
 * Gathers outgoing datagrams in a queue whose entries and byte buffers are reused, and passes them
 * to the endpoint as one batch when settle() runs. With faults on, send() draws for loss, then
 * reordering, then duplication, and held datagrams join the queue behind the next one that gets
 * through.
 */
#include "platform/kz_prm/transport/outbound_link.h"

#include <unistd.h>

#include <chrono>

namespace kzprm {
namespace {
// Once this many are held, send() skips the reordering draw, so the next datagram that is not lost
// goes through and releases them.
constexpr size_t kMaxHeld = 8;
}

OutboundLink::OutboundLink(UdpEndpoint& endpoint, const FaultSettings& faults, PrmStats& stats)
    : endpoint_(endpoint), faults_(faults), stats_(stats) {
  // A seed other than 0 makes the draws repeatable; 0 mixes clock and process id so that peers
  // differ.
  uint64_t seed = faults.seed;
  if (seed == 0)
    seed = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
           (static_cast<uint64_t>(getpid()) << 32);
  rng_.seed(seed);
}

bool OutboundLink::chance(int percent) {
  if (percent <= 0) return false;
  if (percent >= 100) return true;
  return static_cast<int>(rng_() % 100) < percent;
}

void OutboundLink::enqueue(const Endpoint& to, std::span<const uint8_t> header, std::span<const uint8_t> payload,
                           std::span<const uint8_t> trailer) {
  if (queued_ == queue_.size()) queue_.emplace_back();
  Queued& q = queue_[queued_++];
  q.to = to;
  q.bytes.clear();
  q.bytes.reserve(header.size() + payload.size() + trailer.size());
  q.bytes.insert(q.bytes.end(), header.begin(), header.end());
  q.bytes.insert(q.bytes.end(), payload.begin(), payload.end());
  q.bytes.insert(q.bytes.end(), trailer.begin(), trailer.end());
}

void OutboundLink::send(const Endpoint& to, std::span<const uint8_t> header, std::span<const uint8_t> payload,
                        std::span<const uint8_t> trailer) {
  if (!faults_.any()) {
    enqueue(to, header, payload, trailer);
    return;
  }
  if (chance(faults_.lossPercent)) {
    ++stats_.faultDropped;
    return;
  }
  if (held_.size() < kMaxHeld && chance(faults_.reorderPercent)) {
    ++stats_.faultReordered;
    Held h;
    h.to = to;
    h.bytes.assign(header.begin(), header.end());
    h.bytes.insert(h.bytes.end(), payload.begin(), payload.end());
    h.bytes.insert(h.bytes.end(), trailer.begin(), trailer.end());
    held_.push_back(std::move(h));
    return;
  }
  enqueue(to, header, payload, trailer);
  if (chance(faults_.duplicatePercent)) {
    ++stats_.faultDuplicated;
    enqueue(to, header, payload, trailer);
  }
  flushHeld(false);
}

void OutboundLink::flushHeld(bool onlyAged) {
  std::vector<Held> keep;
  std::vector<Held> go;
  for (auto& h : held_) (onlyAged && !h.aged ? keep : go).push_back(std::move(h));
  held_ = std::move(keep);
  for (auto& h : go) enqueue(h.to, h.bytes, {}, {});
}

int OutboundLink::flushQueue() {
  if (queued_ == 0) return 0;
  batch_.resize(queued_);
  for (size_t i = 0; i < queued_; ++i) {
    batch_[i].to = queue_[i].to;
    // Points into queue_, which must not change until sendMany returns.
    batch_[i].parts[0] = {queue_[i].bytes.data(), queue_[i].bytes.size()};
    batch_[i].count = 1;
  }
  int err = 0;
  const int sent = endpoint_.sendMany(batch_.data(), static_cast<int>(queued_), &err);
  stats_.datagramsSent += static_cast<uint64_t>(sent);
  queued_ = 0;
  return err;
}

int OutboundLink::settle() {
  if (!held_.empty()) {
    // Flushing comes before marking: the other way round, a datagram held during this call would
    // go out at once, in the order it was made.
    flushHeld(true);
    for (auto& h : held_) h.aged = true;
  }
  return flushQueue();
}

}  // namespace kzprm
