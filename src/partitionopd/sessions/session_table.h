// The session table: one record per managed node (partition), 32 slots at
// first, doubling when full. Records never move: a slot's index stays valid
// for a look-up while other threads grow the table, and every field is read
// and written under the table's mutex (copies out, changes in), so event
// callbacks, refreshes, timed retries and actions may use the table at once.
// The DLParCommand busy flag of a slot is taken and given back atomically
// (acquireBusy waits while another request holds it).
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "partitionopd/sessions/node_session.h"

namespace partop {

class SessionTable {
 public:
  SessionTable() { reset(); }
  // All slots free again, 32 of them.
  void reset();
  std::size_t slots() const;

  // The index of the first used slot of that node name (cut as the record
  // holds it), or -1.
  int getSessionIndex(const std::string& nodeName) const;
  // The index of the first free slot (the table doubles when none is).
  int getFreeSessionSlot();
  // The node's slot: its used one, or a free one (the table doubles when none
  // is) taken for it at once, inactive, with the name and handle. Look-up and
  // taking are one step, so two threads adding nodes never share a slot.
  int claim(const std::string& nodeName, const kz_resource_handle_t& handle);
  // Used slots that match; their indexes in slot order.
  std::vector<int> used() const;
  int findByHandle(const kz_resource_handle_t& h) const;
  // The first used slot of the machine that is not inactive, or -1.
  int findMTMS(const std::string& mtm, const std::string& ms) const;
  int findMTMSLPAR(const std::string& mtm, const std::string& ms, const std::string& lpar) const;

  // A copy of slot i.
  NodeSession get(int i) const;
  // Changes slot i under the mutex.
  void update(int i, const std::function<void(NodeSession&)>& change);

  // Takes slot i's busy flag, waiting while another holds it; `onWait` runs
  // every `step` of waiting (the trace). Returns when it is taken.
  void acquireBusy(int i, std::chrono::milliseconds step, const std::function<void()>& onWait);
  void releaseBusy(int i);

 private:
  // Both with mu_ held.
  int find_name(const std::string& nodeName) const;
  int free_slot();
  mutable std::mutex mu_;
  std::condition_variable busy_cv_;
  std::deque<NodeSession> slots_;
};

}  // namespace partop
