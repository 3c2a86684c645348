/*
 * Holds one destination's copies in a list whose numbered part comes first, so most scans can stop
 * at the first copy with seq 0. The fill methods number copies but leave firstMs and lastMs alone:
 * the caller must stamp them on transmission before collectDue or nextDue reads them. The
 * iterators handed out stay valid until their own copy is erased.
 */
#include "platform/kz_prm/delivery/send_queue.h"

#include <algorithm>

namespace kzprm {

void SendQueue::push(std::shared_ptr<SendJob> job) {
  SendCopy c;
  c.job = std::move(job);
  copies_.push_back(std::move(c));
}

std::vector<SendQueue::Iter> SendQueue::fillWindow(int window) {
  std::vector<Iter> fresh;
  int inFlight = 0;
  // The window counts places from the front, held copies included. With window 3 and seqs 4, 5, 0,
  // 0, only the third copy is numbered, as 6.
  for (auto it = copies_.begin(); it != copies_.end() && inFlight < window; ++it, ++inFlight) {
    if (it->seq != 0) continue;
    it->seq = nextSeq_++;
    it->datagram = it->seq;
    fresh.push_back(it);
  }
  return fresh;
}

std::vector<std::vector<SendQueue::Iter>> SendQueue::fillDatagrams(int window, size_t maxCount, size_t maxBytes,
                                                                   size_t overhead) {
  std::vector<std::vector<Iter>> fresh;
  int inFlight = 0;
  auto it = copies_.begin();
  for (uint32_t last = 0; it != copies_.end() && it->seq != 0; ++it) {
    // Copies of one datagram are neighbours, so a change of value marks the next datagram. Values
    // 1, 1, 3 count as two; a partly acknowledged datagram still counts as one.
    if (inFlight == 0 || it->datagram != last) ++inFlight;
    last = it->datagram;
  }
  while (it != copies_.end() && inFlight < window) {
    std::vector<Iter> one;
    size_t bytes = 0;
    const uint32_t first = nextSeq_;
    for (; it != copies_.end() && one.size() < maxCount; ++it) {
      // An oversized copy still goes out, alone. With maxBytes 1000 and overhead 10, copies of 600
      // and 300 bytes make 920; one more of 200 would make 1130 and starts the next datagram.
      if (!one.empty() && bytes + overhead + it->job->bytes.size() > maxBytes) break;
      bytes += overhead + it->job->bytes.size();
      it->seq = nextSeq_++;
      it->datagram = first;
      one.push_back(it);
    }
    fresh.push_back(std::move(one));
    ++inFlight;
  }
  return fresh;
}

uint32_t SendQueue::base() const {
  if (!copies_.empty() && copies_.front().seq != 0) return copies_.front().seq;
  return nextSeq_;
}

std::shared_ptr<SendJob> SendQueue::acknowledge(uint32_t seq) {
  for (auto it = copies_.begin(); it != copies_.end() && it->seq != 0; ++it) {
    if (it->seq != seq) continue;
    if (it->held) return nullptr;
    auto job = it->job;
    copies_.erase(it);
    return job;
  }
  return nullptr;
}

void SendQueue::collectDue(int64_t nowMs, int64_t intervalMs, int64_t limitMs,
                           std::vector<Iter>* resend, std::vector<Iter>* expired) {
  for (auto it = copies_.begin(); it != copies_.end() && it->seq != 0; ++it) {
    if (it->held) continue;
    if (nowMs - it->firstMs >= limitMs) {
      expired->push_back(it);
    } else if (nowMs - it->lastMs >= intervalMs) {
      resend->push_back(it);
    }
  }
}

int64_t SendQueue::nextDue(int64_t intervalMs, int64_t limitMs) const {
  int64_t best = -1;
  for (auto it = copies_.begin(); it != copies_.end() && it->seq != 0; ++it) {
    if (it->held) continue;
    // Whichever comes first: sent first at 0 and last at 4500, with interval 1000 and limit 5000,
    // a copy is due at 5000.
    int64_t due = std::min(it->lastMs + intervalMs, it->firstMs + limitMs);
    if (best < 0 || due < best) best = due;
  }
  return best;
}

void SendQueue::restartClocks(int64_t nowMs) {
  for (auto it = copies_.begin(); it != copies_.end() && it->seq != 0; ++it) it->firstMs = it->lastMs = nowMs;
}

SendQueue::Iter SendQueue::findHeld(int32_t handle) {
  for (auto it = copies_.begin(); it != copies_.end() && it->seq != 0; ++it)
    if (it->held && it->job->handle == handle) return it;
  return copies_.end();
}

// Takes numbered and waiting copies alike, so base() may move up. The job's remaining count is
// left to the caller.
int SendQueue::purge(int32_t handle) {
  int n = 0;
  for (auto it = copies_.begin(); it != copies_.end();) {
    if (it->job->handle == handle) {
      it = copies_.erase(it);
      ++n;
    } else {
      ++it;
    }
  }
  return n;
}

std::list<SendCopy> SendQueue::takeAll() {
  std::list<SendCopy> all;
  all.swap(copies_);
  return all;
}

}  // namespace kzprm
