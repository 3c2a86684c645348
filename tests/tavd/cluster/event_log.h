// What the callback of a libkz_mc event registration received, for the
// cluster tests: each event's error, flags, node, first value, message and
// resource, and waits for the one a test looks for.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "platform/kz_mc/mc.h"
#include "platform/kz_mc/mc_events.h"
#include "tests/tavd/support/event_log.h"

namespace tavcluster {

inline std::string hex32(std::uint32_t v) {
  char b[12];
  std::snprintf(b, sizeof b, "%x", v);
  return b;
}

struct EventRecord {
  std::uint32_t error, flags;
  std::string node;
  std::int32_t value;  // the first attribute's, -1 when it is no 32-bit integer
  std::string message;
  kz_resource_handle_t rh;
};
inline EventRecord take_event(const mc_event_2_t& e) {
  return {e.mc_error.mc_errnum, e.mc_event_flags, e.mc_node_name ? e.mc_node_name : "",
          e.mc_attr_count && e.mc_attrs[0].mc_at_dtype == KZ_INT32 ? e.mc_attrs[0].mc_at_value.val_int32 : -1,
          e.mc_error.mc_error_msg ? e.mc_error.mc_error_msg : "", e.mc_rsrc_hndl};
}

struct EventLog : tavdtest::EventLog<EventRecord, take_event> {
  using Base = tavdtest::EventLog<EventRecord, take_event>;
  // The argument to register with `cb` (the callback takes it as the base).
  void* arg() { return static_cast<Base*>(this); }
  // Waits for an event that `p` takes.
  template <typename Pred>
  bool wait(Pred p, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(m);
    return cv.wait_for(lock, limit, [&] {
      for (const One& o : got)
        if (p(o)) return true;
      return false;
    });
  }
  // Waits for an event of `v` from `node`.
  bool value(const std::string& node, std::int32_t v, std::chrono::milliseconds limit) {
    return wait([&](const One& o) { return o.error == 0 && o.node == node && o.value == v; }, limit);
  }
  // Waits for an error event of `error` from `node`.
  bool error(const std::string& node, std::uint32_t error, std::chrono::milliseconds limit) {
    return wait([&](const One& o) { return o.error == error && o.node == node; }, limit);
  }
  // The events so far that `p` takes.
  template <typename Pred>
  int count(Pred p) {
    std::lock_guard<std::mutex> lock(m);
    int n = 0;
    for (const One& o : got) n += p(o) ? 1 : 0;
    return n;
  }
  std::string describe() {
    std::lock_guard<std::mutex> lock(m);
    std::string out;
    for (const One& o : got)
      out += "  node '" + o.node + "' error 0x" + hex32(o.error) + " flags 0x" + hex32(o.flags) + " value " +
             std::to_string(o.value) + "\n";
    return out;
  }
};

}  // namespace tavcluster
