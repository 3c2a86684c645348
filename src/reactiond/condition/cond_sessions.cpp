/*
 * Keeps one session slot per scope and the threads that dispatch on them. startSession fills a
 * slot, startDispatch runs a loop on its handle, and resetSession empties it. One mutex guards
 * both the slots and the thread list.
 */
#include "reactiond/condition/cond_sessions.h"

#include <memory>

namespace reaction {

CondSessions::~CondSessions() {
  // The order matters: a dispatch loop returns when its session ends, so joining first could wait
  // forever.
  endAllSessions();
  joinDispatch();
}

CondSessions::Scope* CondSessions::at(int scope) {
  switch (scope) {
    case 1: return &scopes_[0];
    case 2: return &scopes_[1];
    // Scopes are bit values, so 4 maps to the third slot and 3 to none.
    case 4: return &scopes_[2];
    default: return nullptr;
  }
}

int CondSessions::startSession(int scope) {
  std::lock_guard<std::mutex> l(mu_);
  Scope* s = at(scope);
  if (!s) return 0;
  // An open session is kept; a failed one (2 or 3) is tried again.
  if (s->status == 1) return 1;
  mc_sess_hndl_t h = 0;
  int rc = mc_start_session(nullptr, 0, scope, &h);
  if (rc == 0) {
    s->handle = h;
    s->status = 1;
  } else {
    s->handle = 0;
    s->status = rc == MC_ESECURITY ? 3 : 2;
  }
  return s->status;
}

void CondSessions::resetSession(int scope) {
  mc_sess_hndl_t h = 0;
  {
    std::lock_guard<std::mutex> l(mu_);
    Scope* s = at(scope);
    if (!s) return;
    if (s->status == 1) h = s->handle;
    *s = Scope{};
  }
  // Ended outside the lock, with the slot already cleared, so a callback asking for the handle
  // meanwhile gets 0 instead of blocking.
  if (h) mc_end_session(h);
}

void CondSessions::endAllSessions() {
  for (int scope : {1, 2, 4}) resetSession(scope);
}

mc_sess_hndl_t CondSessions::handle(int scope) {
  std::lock_guard<std::mutex> l(mu_);
  Scope* s = at(scope);
  return s && s->status == 1 ? s->handle : 0;
}

int CondSessions::status(int scope) {
  std::lock_guard<std::mutex> l(mu_);
  Scope* s = at(scope);
  return s ? s->status : 0;
}

// The caller holds mu_. A set flag means the loop has returned, so the join is brief.
void CondSessions::reap() {
  for (auto it = threads_.begin(); it != threads_.end();) {
    if (it->done->load()) {
      if (it->t.joinable()) it->t.join();
      it = threads_.erase(it);
    } else {
      ++it;
    }
  }
}

void CondSessions::startDispatch(int scope, std::function<void(int, mc_sess_hndl_t)> loop) {
  // Taken before the lock below, because handle() locks the same non-recursive mutex.
  mc_sess_hndl_t h = handle(scope);
  if (!h) return;
  std::lock_guard<std::mutex> l(mu_);
  reap();
  auto done = std::make_shared<std::atomic<bool>>(false);
  threads_.push_back(Thread{std::thread([loop, scope, h, done] {
                              loop(scope, h);
                              done->store(true);
                            }),
                            done});
}

void CondSessions::joinDispatch() {
  // Every thread is waited for, however long its callback takes: what the
  // owner frees next (the conditions, the audit writer) is what a callback
  // still running uses.
  for (;;) {
    {
      std::lock_guard<std::mutex> l(mu_);
      reap();
      if (threads_.empty()) return;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
}

}  // namespace reaction
