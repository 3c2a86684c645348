#include "platform/kz_prm/transport/outbound_link.h"

#include <unistd.h>

#include <chrono>

namespace kzprm {
namespace {
constexpr size_t kMaxHeld = 8;
}

OutboundLink::OutboundLink(UdpEndpoint& endpoint, const FaultSettings& faults, PrmStats& stats)
    : endpoint_(endpoint), faults_(faults), stats_(stats) {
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

int OutboundLink::sendNow(const Endpoint& to, std::span<const uint8_t> header,
                          std::span<const uint8_t> payload, std::span<const uint8_t> trailer) {
  iovec parts[3];
  int count = 0;
  for (auto part : {header, payload, trailer})
    if (!part.empty()) parts[count++] = {const_cast<uint8_t*>(part.data()), part.size()};
  int rc = endpoint_.send(to, parts, count);
  if (rc == 0) ++stats_.datagramsSent;
  return rc;
}

int OutboundLink::send(const Endpoint& to, std::span<const uint8_t> header,
                       std::span<const uint8_t> payload, std::span<const uint8_t> trailer) {
  if (!faults_.any()) return sendNow(to, header, payload, trailer);
  if (chance(faults_.lossPercent)) {
    ++stats_.faultDropped;
    return 0;
  }
  if (held_.size() < kMaxHeld && chance(faults_.reorderPercent)) {
    ++stats_.faultReordered;
    Held h;
    h.to = to;
    h.bytes.assign(header.begin(), header.end());
    h.bytes.insert(h.bytes.end(), payload.begin(), payload.end());
    h.bytes.insert(h.bytes.end(), trailer.begin(), trailer.end());
    held_.push_back(std::move(h));
    return 0;
  }
  int rc = sendNow(to, header, payload, trailer);
  if (chance(faults_.duplicatePercent)) {
    ++stats_.faultDuplicated;
    sendNow(to, header, payload, trailer);
  }
  flushHeld(false);
  return rc;
}

void OutboundLink::flushHeld(bool onlyAged) {
  std::vector<Held> keep;
  std::vector<Held> go;
  for (auto& h : held_) (onlyAged && !h.aged ? keep : go).push_back(std::move(h));
  held_ = std::move(keep);
  for (auto& h : go) sendNow(h.to, h.bytes, {}, {});
}

void OutboundLink::settle() {
  if (held_.empty()) return;
  flushHeld(true);
  for (auto& h : held_) h.aged = true;
}

}  // namespace kzprm
