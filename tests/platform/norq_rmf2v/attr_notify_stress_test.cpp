// Guards the notification and monitoring switches of one class against
// several request threads at once: each thread switches its own attribute on
// and off through the class's requests, and none of them may lose another's
// switch (a lost one shows as an enable that reports nothing, or a second
// enable, a disabled id or a stopped event that still reports).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_event_class_rccp.h"
#include "platform/norq_rmf2v/rm_rmcp.h"

namespace {

constexpr int kThreads = 8;
constexpr int kRounds = 20000;

cu_error_t* bad_id(const char* request) { return norq_rmf::RMPkgCommonError(RM_CERR_NO_ATTRIBUTE, request); }

norq_rmf2v::RMRequestContext no_context() { return {}; }

// Counts the values a request answers (the ids do not matter: one thread's
// requests name its own id only).
struct Values : norq_rmf2v::RMAttributeValueResponse {
  Values() : RMAttributeValueResponse(no_context()) {}
  int values = 0;
  void AttributeValueResponse(const rm_attribute_value*, unsigned n) override { values += static_cast<int>(n); }
  void AttributeValueErrorResponse(rm_attribute_id_t, const cu_error_t*) override {}
  void ResponseComplete() override {}
};

struct Ids : norq_rmf2v::RMAttributeIdResponse {
  Ids() : RMAttributeIdResponse(no_context()) {}
  void AttributeIdResponse(rm_attribute_id_t, const cu_error_t*) override {}
  void ResponseComplete() override {}
};

class Rmcp : public norq_rmf2v::RMRmcp {
 public:
  Rmcp() : RMRmcp("ZEQ.NotifyStress", 1, nullptr, 0, 1) {}
  ~Rmcp() override { cleanup(); }
};

// Its persistent report answers every id it is given: an enable gives it the
// ids newly switched on and nothing else.
class EventClass : public norq_rmf2v::RMEventClassRccp {
 public:
  explicit EventClass(norq_rmf2v::RMRmcp* rmcp)
      : RMEventClassRccp("NotifyStressClass", RM_OBJECT_BASIC, rmcp, kThreads, kThreads, bad_id) {}
  void reportPersAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                 norq_rmf2v::RMAttributeValueResponse* rsp) override {
    std::vector<rm_attribute_value> out;
    for (unsigned i = 0; i < count; ++i) out.push_back({ids[i], KZ_UINT32, {}});
    if (rsp && !out.empty()) rsp->AttributeValueResponse(out.data(), static_cast<unsigned>(out.size()));
  }
};

TEST(AttrNotifyStress, ThreadsSwitchingTheirOwnIdsOnOneClassLoseNoSwitch) {
  Rmcp rmcp;
  norq_rmf2v::RMRccp* cls = new EventClass(&rmcp);  // the control point destroys it
  std::atomic<int> lost{0};
  std::vector<std::string> first(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      rm_attribute_id_t id = t;
      rm_monitoring_data entry{};
      entry.rm_attribute_id = t;
      for (int round = 0; round < kRounds; ++round) {
        std::string what;
        Values on, again, started, after;
        Ids off, stopped;
        cls->enablePersClassAttrsNotification(&on, &id, 1);
        if (on.values != 1) what = "an enable of an id that was off reported nothing";
        cls->enablePersClassAttrsNotification(&again, &id, 1);
        if (what.empty() && again.values != 0) what = "an id just enabled was found off";
        cls->disablePersClassAttrsNotification(&off, &id, 1);
        cls->startMonitoringClassAttrs(&started, &entry, 1);
        if (what.empty() && started.values != 1) what = "a started event was not reported";
        cls->stopMonitoringClassAttrs(&stopped, &id, 1);
        cls->reportDynAttributeValues(&id, 1, &after);
        if (what.empty() && after.values != 0) what = "a stopped event was still reported";
        if (!what.empty()) {
          if (lost.fetch_add(1) == 0) first[t] = "round " + std::to_string(round) + ": " + what;
        }
      }
    });
  for (auto& th : threads) th.join();
  std::string seen;
  for (auto& f : first) seen += f.empty() ? "" : f + "\n";
  EXPECT_EQ(lost.load(), 0) << "switches lost in " << kThreads << " x " << kRounds << " rounds; first:\n" << seen;
}

}  // namespace
