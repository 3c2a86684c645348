// What one tie-breaker does with its device module: activate (init with the
// stored settings), reserve (the pre-reserve wait, one attempt, the
// post-reserve wait and its check), the heartbeat that renews a won
// reservation, release (retried while the module refuses) and deactivate.
//
// Locks: each operation holds `run_` for its whole run, the pre- and
// post-reserve waits and the module call included, so operations on one
// tie-breaker never overlap and a reserve answers what the module answered
// (a caller that takes the module's grant for a loss would give up a tie its
// node holds). `run_` is re-entrant for activate, which deactivates first.
// The state lock is taken for moments, so the state stays readable while a
// module call waits (an EXEC program may take minutes). Every operation
// starts a new generation; a heartbeat or release retry carries the one it
// was scheduled in and does nothing once it has passed: its removal cannot
// stop one that had already started and was waiting for `run_`. A lost
// reservation is reported through `lost` after `run_` is dropped: the quorum
// evaluation it starts holds the domain's lock and then reserves or releases
// here, and a report made under `run_` would take the two locks in the
// other order than every evaluation does.
//
// Threads: any; the timed operations on the quorum schedule's thread.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

#include "tiebreaker/tb_module.h"

namespace dmg {

struct TbSettings {
  std::string type, deviceInfo, reprobeData;
  std::string nodeInfo;  // this node's entry of NodeInfo
  bool hasNodeInfo = false;
  unsigned releaseRetryPeriod = 0, heartbeatPeriod = 0, preReserveWaitTime = 0, postReserveWaitTime = 0;
};

class TbOperation {
 public:
  enum Timed { kHeartbeat = 0, kReleaseRetry = 1 };
  struct Env {
    // Adds the timed operation `kind` for generation `gen` after `seconds`;
    // returns its handle (non-zero).
    std::function<std::uint64_t(Timed kind, std::uint64_t gen, unsigned seconds)> schedule;
    // Removes a pending timed operation (it may be running already).
    std::function<void(std::uint64_t handle)> cancel;
    // The reservation was found lost by a heartbeat; no lock is held.
    std::function<void()> lost;
    // Trace of one step: its text, under trace record `id` when not 0.
    std::function<void(int id, const char* text)> note;
    // A deactivation gives a reservation back as a release does: before
    // (true) and after (false) that release, for the release's own trace.
    std::function<void(bool begin)> releasing;
  };

  explicit TbOperation(Env env) : env_(std::move(env)) {}
  ~TbOperation() = default;
  TbOperation(const TbOperation&) = delete;
  TbOperation& operator=(const TbOperation&) = delete;

  // 0, or the module's init result (the thread's error object tells why).
  // An active tie-breaker is given back first.
  int activate(const tb_func_table* ft, const TbSettings& s);
  // 0, or the module's term result (the tie-breaker then stays active).
  int deactivate();
  // 0 granted, 1 denied, 2 undetermined, -1 module error (the thread's error
  // object set), or the module's other result.
  int reserve();
  void release();
  // The timed operations.
  void heartbeat(std::uint64_t gen);
  void releaseRetry(std::uint64_t gen);

  bool isActive() const;
  bool isReserved() const;
  unsigned heartbeatPeriod() const;
  unsigned postReserveWaitTime() const;

 private:
  void cancelPendingLocked();
  static void sleepSeconds(unsigned seconds);
  void note(int id, const char* fmt, ...) __attribute__((format(printf, 3, 4)));
  // The module's release; run_ held by the caller.
  int releaseModuleLocked();

  Env env_;
  mutable std::mutex st_;
  std::recursive_mutex run_;
  const tb_func_table* ft_ = nullptr;
  void* handle_ = nullptr;
  TbSettings s_;
  bool active_ = false, reserved_ = false;
  std::uint64_t gen_ = 0, pending_ = 0;
};

}  // namespace dmg
