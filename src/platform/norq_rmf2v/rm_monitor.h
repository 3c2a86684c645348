// Sampling of dynamic attributes: resources register (resource, interval,
// attribute id) and at each interval the monitor's thread calls the
// resource's reportDynAttributeValues(ids, n, null) with the ids due, which
// pushes the values. One monitor per class, owned by the class (getMonitor);
// the monitor reserves a resource while it reports it, so a resource deleted
// meanwhile is deleted after the report. Reports run concurrently with
// requests. Any thread may register and unregister.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/norq_rmf/rm_defs.h"

namespace norq_rmf2v {

class RMRccp;
class RMRcp;

class RMMonitor {
 public:
  explicit RMMonitor(RMRccp* rccp);
  ~RMMonitor();
  RMMonitor(const RMMonitor&) = delete;
  RMMonitor& operator=(const RMMonitor&) = delete;

  // Throws RMOperError for an interval of 0 or an id of no dynamic attribute.
  void registerAttr(RMRcp* rcp, unsigned intervalSeconds, rm_attribute_id_t id, int flag = 0);
  void unregisterAttr(RMRcp* rcp, rm_attribute_id_t id);
  // Every attribute of a resource (its destructor calls this).
  void unregisterAll(RMRcp* rcp);
  unsigned registeredCount(RMRcp* rcp);
  // The same under the names the managers use.
  void Register(RMRcp* rcp, unsigned intervalSeconds, rm_attribute_id_t id, int flag = 0) {
    registerAttr(rcp, intervalSeconds, id, flag);
  }
  void Unregister(RMRcp* rcp, rm_attribute_id_t id) { unregisterAttr(rcp, id); }

 private:
  friend class RMRccp;
  struct Entry {
    unsigned interval;
    long long due_ms;
  };
  void loop();
  RMRccp* rccp_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::map<RMRcp*, std::map<rm_attribute_id_t, Entry>> regs_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace norq_rmf2v
