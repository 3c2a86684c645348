// The framework's thread object: a CRunnable that RMRmcp::startCallbackThread
// can run on a framework-managed thread (which joins it at cleanup), or that
// starts itself with start().
#pragma once

#include "platform/norq_base/c_runnable.h"

namespace norq_rmf2v {

class RMRunnable : public norq_base::CRunnable {
 public:
  RMRunnable(unsigned long stackSize = 0, int detached = 0, int a = 1, int b = 0)
      : CRunnable(stackSize, detached, a, b) {}
  // Runs run() on the calling thread with the exception hook (the framework's
  // callback threads use it).
  void runHere(void* argument) {
    try {
      run(argument);
    } catch (...) {
      try {
        handleException(std::current_exception());
      } catch (...) {
      }
    }
  }
};

}  // namespace norq_rmf2v
