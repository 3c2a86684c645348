/*
 * Keeps pending calls in an array heap: the parent of slot i is slot (i - 1) / 2, and no entry
 * expires sooner than its parent. Scheduling goes through add_entry and removal through
 * delete_entry, which restore that order with move_up or move_down. Because entries change slots,
 * callers hold ids, and find scans the array for them.
 */
#include "hb_common/util/timer.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "hb_common/util/counted_alloc.h"
#include "hb_common/util/timer_time.h"

void* Timer_malloc(std::size_t size) { return counted_block_alloc(size); }
void Timer_free(void* p) { counted_block_free(p); }

// The floor of 10 also guarantees slots 0 and 1, which add_entry fills without checking the
// capacity.
Timer::Timer(int n)
    : next_id(1),
      max_num_entries(n > 9 ? n : 10),
      num_entries(0),
      default_interval{5, 0} {
  calendar = static_cast<timer_entry*>(Timer_malloc(sizeof(timer_entry) * max_num_entries));
}

Timer::~Timer() { Timer_free(calendar); }

timer_id_t Timer::take_id() {
  for (;;) {
    timer_id_t id = next_id++;
    // After 4294967295 is handed out the counter overflows to 0, the value find treats as no
    // entry, so numbering restarts at 1.
    if (next_id == 0) {
      next_id = 1;
      wrapped = true;
    }
    if (id == 0) continue;
    // After a wrap an old long-lived entry may still hold an id; never hand it out twice.
    if (wrapped && find(id) >= 0) continue;
    return id;
  }
}

timer_id_t Timer::schedule(timer_function_t function, void* parameter, timeval when) {
  timer_entry e{take_id(), when, function, parameter};
  add_entry(e);
  return e.id;
}

timer_id_t Timer::delta_schedule(timer_function_t function, void* parameter, timeval now, timeval delay) {
  return schedule(function, parameter, Timer_add_time(now, delay));
}

int Timer::find(timer_id_t id) const {
  if (id == 0) return -1;
  for (int i = 0; i < num_entries; ++i)
    if (calendar[i].id == id) return i;
  return -1;
}

bool Timer::is_scheduled(timer_id_t id) const { return find(id) >= 0; }

void Timer::reschedule(timer_id_t id, timeval when) {
  int i = find(id);
  if (i < 0) return;
  // A copy, not a reference: delete_entry may overwrite this slot, and add_entry may free the
  // whole array while still reading its argument.
  timer_entry e = calendar[i];
  delete_entry(i);
  e.exp_time = when;
  add_entry(e);
}

void Timer::unschedule(timer_id_t id) {
  int i = find(id);
  if (i >= 0) delete_entry(i);
}

// Slot i is a hole: later-expiring parents slide down into it, and e is written once, where it
// fits. On equal expiries e stays below the parent.
void Timer::move_up(int i, const timer_entry& e) {
  while (i > 0) {
    int parent = (i - 1) / 2;
    if (!Timer_is_sooner(e.exp_time, calendar[parent].exp_time)) break;
    calendar[i] = calendar[parent];
    i = parent;
  }
  calendar[i] = e;
}

void Timer::move_down(int i, const timer_entry& e) {
  for (;;) {
    int child = 2 * i + 1;
    if (child >= num_entries) break;
    // The sooner child must rise, or it would end up below a later sibling. The bound check covers
    // a last parent with only one child.
    if (child + 1 < num_entries && Timer_is_sooner(calendar[child + 1].exp_time, calendar[child].exp_time))
      ++child;
    if (!Timer_is_sooner(calendar[child].exp_time, e.exp_time)) break;
    calendar[i] = calendar[child];
    i = child;
  }
  calendar[i] = e;
}

void Timer::add_entry(const timer_entry& e) {
  if (num_entries == 0) {
    calendar[0] = e;
    num_entries = 1;
    return;
  }
  if (num_entries == 1) {
    // An equal expiry puts the new entry first.
    if (Timer_is_sooner(calendar[0].exp_time, e.exp_time)) {
      calendar[1] = e;
    } else {
      calendar[1] = calendar[0];
      calendar[0] = e;
    }
    num_entries = 2;
    return;
  }
  if (num_entries == max_num_entries) {
    auto* bigger = static_cast<timer_entry*>(Timer_malloc(sizeof(timer_entry) * max_num_entries * 2));
    std::memcpy(bigger, calendar, sizeof(timer_entry) * num_entries);
    Timer_free(calendar);
    calendar = bigger;
    max_num_entries *= 2;
  }
  ++num_entries;
  move_up(num_entries - 1, e);
}

void Timer::delete_entry(int i) {
  timer_entry last = calendar[--num_entries];
  if (i == num_entries) return;
  // The last entry fills the hole but may come from another branch, so it can be sooner than the
  // hole's parent. With expiries 1 10 2 11 12 3 4, deleting slot 3 moves 4 there; its parent 10 is
  // later, so 4 rises to slot 1, giving 1 4 2 10 12 3.
  if (i > 0 && Timer_is_sooner(last.exp_time, calendar[(i - 1) / 2].exp_time))
    move_up(i, last);
  else
    move_down(i, last);
}

void Timer::readjust_backward(timeval delta) {
  // A clamped subtraction never reverses two expiries, so the heap order holds.
  for (int i = 0; i < num_entries; ++i) calendar[i].exp_time = Timer_subtract_time(calendar[i].exp_time, delta);
}

void Timer::time_until_next_event(timeval now, timeval& wait) const {
  // An entry expiring exactly at now gives a wait of 0, yet execute_events runs it only at a later
  // now.
  wait = num_entries == 0 ? default_interval : Timer_subtract_time(calendar[0].exp_time, now);
}

void Timer::execute_events(timeval now) {
  while (num_entries > 0 && Timer_is_sooner(calendar[0].exp_time, now)) {
    // Copied out first, since the deletion reuses slot 0 and the function may change or reallocate
    // the table. The loop therefore reads slot 0 afresh each time.
    timer_entry e = calendar[0];
    delete_entry(0);
    if (e.function) e.function(e.parameter);
  }
}

std::string Timer::dump() const {
  std::string out;
  char buf[64];
  std::snprintf(buf, sizeof buf, "Number of entries: %d [ max: %d ]\n", num_entries, max_num_entries);
  out += buf;
  // Each cell call formats into the shared buf, which row then appends, so a cell must always
  // write it.
  auto row = [&](const char* label, auto cell) {
    out += label;
    for (int i = 0; i < num_entries; ++i) {
      cell(i);
      out += buf;
    }
    out += "\n";
  };
  row("index   ", [&](int i) { std::snprintf(buf, sizeof buf, "%9d ", i); });
  row("id      ", [&](int i) { std::snprintf(buf, sizeof buf, "%9" PRIu32 " ", calendar[i].id); });
  row("exp   S ", [&](int i) { std::snprintf(buf, sizeof buf, "%9ld ", static_cast<long>(calendar[i].exp_time.tv_sec)); });
  row("exp  US ", [&](int i) { std::snprintf(buf, sizeof buf, "%9ld ", static_cast<long>(calendar[i].exp_time.tv_usec)); });
  row("Funct   ", [&](int i) {
    std::snprintf(buf, sizeof buf, "0x%08" PRIXPTR " ", reinterpret_cast<std::uintptr_t>(calendar[i].function));
  });
  row("Par     ", [&](int i) {
    std::snprintf(buf, sizeof buf, "0x%08" PRIXPTR " ", reinterpret_cast<std::uintptr_t>(calendar[i].parameter));
  });
  return out;
}
