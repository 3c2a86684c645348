// What a client library's event callbacks received, for tests that wait on
// events: each event is taken apart by `Take` (in the callback, before the
// library's copy is freed) and kept in arrival order.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kz_mc/mc.h"
#include "platform/kz_mc/mc_events.h"

namespace tavdtest {

template <class Event, Event (*Take)(const mc_event_2_t&), int DefaultWaitSeconds = 10>
struct EventLog {
  using One = Event;
  std::mutex m;
  std::condition_variable cv;
  std::vector<One> got;

  // The callback to register, with the log as its argument.
  static void cb(mc_sess_hndl_t, mc_event_2_t* e, void* arg) {
    auto* self = static_cast<EventLog*>(arg);
    One o = Take(*e);
    mc_free_response(e);
    std::lock_guard<std::mutex> lock(self->m);
    self->got.push_back(std::move(o));
    self->cv.notify_all();
  }
  std::size_t size() {
    std::lock_guard<std::mutex> lock(m);
    return got.size();
  }
  bool wait_for(std::size_t n, std::chrono::milliseconds limit = std::chrono::seconds(DefaultWaitSeconds)) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, limit, [&] { return got.size() >= n; });
  }
  std::vector<One> all() {
    std::lock_guard<std::mutex> lock(m);
    return got;
  }
};

// A scalar attribute value as a number, or a text; other types leave both.
inline void scalar_value(const mc_attribute_t& a, double* number, std::string* text) {
  switch (a.mc_at_dtype) {
    case KZ_INT32: *number = a.mc_at_value.val_int32; break;
    case KZ_UINT32: *number = a.mc_at_value.val_uint32; break;
    case KZ_INT64: *number = static_cast<double>(a.mc_at_value.val_int64); break;
    case KZ_UINT64: *number = static_cast<double>(a.mc_at_value.val_uint64); break;
    case KZ_FLOAT64: *number = a.mc_at_value.val_float64; break;
    case KZ_CHAR_PTR: *text = a.mc_at_value.ptr_char ? a.mc_at_value.ptr_char : ""; break;
    default: break;
  }
}

}  // namespace tavdtest
