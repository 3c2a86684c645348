/*
 * Pairs one process-wide mutex with a per-thread flag, so a second take by the holder is caught
 * before it can block.
 */
#include "domainmgrd/change/control_lock.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "domainmgrd/messages/dmg_messages.h"
#include "platform/kz_tr/tr.h"

namespace dmg {

namespace {

std::mutex& control_mutex() {
  static std::mutex m;
  return m;
}

thread_local bool held = false;

}  // namespace

void ControlLock::lock() {
  if (held) {
    trace_error("the control lock is taken a second time by the thread that holds it");
    tr_flush_1();
    std::fprintf(stderr, "domainmgrd: the control lock is taken a second time by the thread that holds it\n");
    std::abort();
  }
  control_mutex().lock();
  held = true;
}

void ControlLock::unlock() {
  // The flag belongs to the calling thread, so the thread that locked must also be the one that
  // unlocks.
  held = false;
  control_mutex().unlock();
}

ControlLock& control_lock() {
  static ControlLock l;
  return l;
}

}  // namespace dmg
