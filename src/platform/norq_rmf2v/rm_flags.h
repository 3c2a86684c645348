// Per-attribute bit sets of a class or resource control point: which
// persistent attributes the daemon wants change notifications for and which
// dynamic attributes it monitors, plus the shared-memory slot of each
// monitored counter and quantity. Any thread (one mutex: ids switched from
// several threads at once are never lost, and a switch reports what it found).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <vector>

namespace norq_rmf2v {

class RMAttrFlags {
 public:
  void set(std::vector<bool>& v, int id);
  void clear(std::vector<bool>& v, int id);
  bool test(const std::vector<bool>& v, int id) const;
  // Switches `id` on (off); true when it was off (on) before.
  bool turnOn(std::vector<bool>& v, int id);
  bool turnOff(std::vector<bool>& v, int id);
  bool turnOnNotification(int id) { return turnOn(notified_, id); }
  bool turnOffNotification(int id) { return turnOff(notified_, id); }
  bool turnOnMonitoring(int id) { return turnOn(monitored_, id); }
  bool turnOffMonitoring(int id) { return turnOff(monitored_, id); }
  void setNotification(int id) { set(notified_, id); }
  void clearNotification(int id) { clear(notified_, id); }
  bool testNotification(int id) const { return test(notified_, id); }
  void setMonitoring(int id) { set(monitored_, id); }
  void clearMonitoring(int id) { clear(monitored_, id); }
  bool testMonitoring(int id) const { return test(monitored_, id); }
  // Forgets every flag and slot (a new connection asks again).
  void reset();
  // Shared-memory slots: offset 0 = none.
  void setSlot(int id, std::uint64_t offset, std::uint32_t type);
  std::uint64_t slot(int id, std::uint32_t* type = nullptr) const;
  std::uint64_t takeSlot(int id);
  std::vector<std::uint64_t> takeAllSlots();

 private:
  mutable std::mutex mu_;
  std::vector<bool> notified_, monitored_;
  std::map<int, std::pair<std::uint64_t, std::uint32_t>> slots_;
};

}  // namespace norq_rmf2v
