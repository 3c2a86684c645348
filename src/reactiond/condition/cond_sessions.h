// The monitoring-daemon sessions of the condition class, one per scope (1
// local, 2 peer domain, 4 management domain), each with the thread that
// dispatches its events. A session's status: 0 not started, 1 open, 2 its start
// failed, 3 its start failed with the client library's security error (43).
//
// Dispatch threads are plain threads of this object: when a session ends its
// thread's loop returns and the thread is joined before the object goes.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/kz_mc/mc.h"

namespace reaction {

class CondSessions {
 public:
  struct Scope {
    mc_sess_hndl_t handle = 0;
    int status = 0;
  };
  ~CondSessions();

  // Starts the scope's session (status 1 on success); returns its status.
  int startSession(int scope);
  // Ends the scope's session when open and clears it.
  void resetSession(int scope);
  void endAllSessions();
  mc_sess_hndl_t handle(int scope);
  int status(int scope);
  bool open(int scope) { return status(scope) == 1; }

  // Runs `loop(scope, session)` on a new dispatch thread for the open session.
  void startDispatch(int scope, std::function<void(int, mc_sess_hndl_t)> loop);
  // Waits until every dispatch thread has ended (sessions ended first).
  void joinDispatch();

  static bool valid(int scope) { return scope == 1 || scope == 2 || scope == 4; }

 private:
  Scope* at(int scope);
  void reap();
  std::mutex mu_;
  Scope scopes_[3];
  struct Thread {
    std::thread t;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Thread> threads_;
};

}  // namespace reaction
