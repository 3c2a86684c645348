// The class attribute notification and monitoring sets, and the resource
// attribute notifications of a resource that keeps its own attribute table:
// which ids are refused and with which request's name, what an enable or a
// start reports at once, and that every request completes even when the
// report fails.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_class_monitor.h"
#include "platform/norq_rmf2v/rm_class_notify.h"
#include "platform/norq_rmf2v/rm_event_class_rccp.h"
#include "platform/norq_rmf2v/rm_known_ids.h"
#include "platform/norq_rmf2v/rm_resource_notify.h"
#include "platform/norq_rmf2v/rm_rmcp.h"

namespace {

using norq_rmf2v::RMClassMonitor;
using norq_rmf2v::RMClassNotify;
using norq_rmf2v::RMResourceNotify;

// What an error maker was asked for: the request name behind each error.
std::vector<std::string> g_made;

// Keeps the name it is given before making the error. The sets choose that name themselves, so
// g_made shows which request they answered for.
cu_error_t* bad_id(const char* function) {
  g_made.push_back(std::string("bad:") + function);
  return norq_rmf::RMPkgCommonError(RM_CERR_NO_ATTRIBUTE, function);
}
// Used for ids that exist but cannot be set; its prefix keeps it apart from bad_id in g_made.
cu_error_t* not_settable(const char* function) {
  g_made.push_back(std::string("set:") + function);
  return norq_rmf::RMPkgCommonError(RM_CERR_NOT_SETTABLE, function);
}

// Turns no error into 0, so accepted and refused ids fit the same list of pairs.
int id_of(const cu_error_t* e) { return e ? e->cu_error_id : 0; }

norq_rmf2v::RMRequestContext no_context() { return {}; }

// Collects the answers in arrival order, so the tests can compare whole lists. raw[i] goes with
// values[i].
struct Values : norq_rmf2v::RMAttributeValueResponse {
  Values() : RMAttributeValueResponse(no_context()) {}
  std::vector<int> values;
  std::vector<std::pair<int, int>> errors;  // id, error id
  std::vector<kz_value_t> raw;
  bool completed = false;
  void AttributeValueResponse(const rm_attribute_value* v, unsigned n) override {
    for (unsigned i = 0; i < n; ++i) {
      values.push_back(v[i].rm_attribute_id);
      raw.push_back(v[i].rm_value);
    }
  }
  void AttributeValueErrorResponse(rm_attribute_id_t id, const cu_error_t* e) override {
    errors.push_back({id, id_of(e)});
  }
  void ResponseComplete() override { completed = true; }
};

// One entry per answered id, accepted or not, which lets a test check that no id was left without
// an answer.
struct Ids : norq_rmf2v::RMAttributeIdResponse {
  Ids() : RMAttributeIdResponse(no_context()) {}
  std::vector<std::pair<int, int>> items;  // id, error id (0: accepted)
  bool completed = false;
  void AttributeIdResponse(rm_attribute_id_t id, const cu_error_t* e) override { items.push_back({id, id_of(e)}); }
  void ResponseComplete() override { completed = true; }
};

class Rmcp : public norq_rmf2v::RMRmcp {
 public:
  Rmcp() : RMRmcp("ZEQ.NotifyTest", 1, nullptr, 0, 1) {}
  // Called here and not left to the base, so cleanup still sees a complete Rmcp.
  ~Rmcp() override { cleanup(); }
};

// A class of three persistent and two dynamic class attributes whose reports
// answer the ids the sets let through, or fail when told to.
class Rccp : public norq_rmf2v::RMRccp {
 public:
  // The counts fix the valid ids: 0 to 2 for notify, 0 and 1 for monitor. Both sets are given this
  // class, whose report methods answer their requests.
  explicit Rccp(norq_rmf2v::RMRmcp* rmcp)
      : RMRccp("NotifyTestClass", RM_OBJECT_BASIC, rmcp), notify(this, 3, bad_id), monitor(this, 2, bad_id) {}
  void reportPersAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                 norq_rmf2v::RMAttributeValueResponse* rsp) override {
    // Counted even when the report is about to fail, so the counter tells how often a report was
    // asked for, not how often it worked.
    ++reports;
    if (fail) throw std::runtime_error("class table unreadable");
    std::vector<rm_attribute_value> out;
    // toReport filters by the flags, so enable must have set them before it calls this report;
    // otherwise a new id would be dropped here.
    for (int id : notify.toReport(ids, count)) out.push_back({id, KZ_UINT32, {}});
    notify.deliver(rsp, out);
  }
  void reportDynAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                norq_rmf2v::RMAttributeValueResponse* rsp) override {
    // Fails with the framework's own error type, where the persistent report throws a standard
    // one.
    if (fail) throw norq_rmf::RMOperError("report", __LINE__, __FILE__, "class table", 5);
    monitor.reportEvents(ids, count, rsp);
  }
  // The sets are public so that the tests can call enable, disable, start and stop on them
  // directly, without going through the framework's requests.
  RMClassNotify notify;
  RMClassMonitor monitor;
  int reports = 0;
  bool fail = false;
};

class ClassAttrs : public ::testing::Test {
 protected:
  // The list of made errors is shared by the whole process, so it starts empty for each test.
  void SetUp() override { g_made.clear(); }
  // Has to come before rccp, whose initializer already uses it.
  Rmcp rmcp;
  Rccp* rccp = new Rccp(&rmcp);  // the control point destroys its classes
};

TEST_F(ClassAttrs, EnableRefusesIdsOutOfRangeAndReportsOnlyNewlyNotifiedOnes) {
  // Of the three attributes 0 to 2, only 1 is asked for. The other numbers are refused in the
  // order given, and the repeated 1 is dropped without an error.
  rm_attribute_id_t ids[] = {1, -1, 3, 1, 40};
  Values v;
  rccp->notify.enable(&v, ids, 5);
  EXPECT_TRUE(v.completed);
  EXPECT_EQ(v.values, (std::vector<int>{1})) << "the repeated id is reported once";
  EXPECT_EQ(v.errors, (std::vector<std::pair<int, int>>{{-1, RM_CERR_NO_ATTRIBUTE},
                                                        {3, RM_CERR_NO_ATTRIBUTE},
                                                        {40, RM_CERR_NO_ATTRIBUTE}}));
  // The method called is enable, yet the errors carry the name of the framework request it serves.
  EXPECT_EQ(g_made, std::vector<std::string>(3, "bad:enablePersClassAttrsNotification"));

  // 1 kept its flag from the first call, so this one reports 0 alone and brings the report count
  // to 2.
  rm_attribute_id_t again[] = {1, 0};
  Values w;
  rccp->notify.enable(&w, again, 2);
  EXPECT_EQ(w.values, (std::vector<int>{0})) << "an id already notified is not reported again";
  EXPECT_TRUE(rccp->notify.notified(0) && rccp->notify.notified(1) && !rccp->notify.notified(2));

  // Both ids are on by now, so the count stays at 2 while the request still completes.
  rm_attribute_id_t none[] = {0, 1};
  Values x;
  rccp->notify.enable(&x, none, 2);
  EXPECT_EQ(rccp->reports, 2) << "nothing new: no report at all";
  EXPECT_TRUE(x.completed);
}

TEST_F(ClassAttrs, DisableAcceptsEveryValidIdAndStopsItsReports) {
  rm_attribute_id_t on[] = {0, 2};
  Values v;
  rccp->notify.enable(&v, on, 2);

  // 2 is on, 1 was never on, 3 and -5 are out of range. Only being out of range makes an error.
  rm_attribute_id_t off[] = {2, 1, 3, -5};
  Ids r;
  rccp->notify.disable(&r, off, 4);
  EXPECT_TRUE(r.completed);
  EXPECT_EQ(r.items, (std::vector<std::pair<int, int>>{
                         {2, 0}, {1, 0}, {3, RM_CERR_NO_ATTRIBUTE}, {-5, RM_CERR_NO_ATTRIBUTE}}))
      << "an id never enabled is still accepted";
  EXPECT_EQ(g_made, std::vector<std::string>(2, "bad:disablePersClassAttrsNotification"));

  // Only 0 is still on: 2 was disabled above, 7 is out of range, 1 was never enabled, and the
  // second 0 is a repeat.
  rm_attribute_id_t asked[] = {2, 0, 7, 0, 1};
  EXPECT_EQ(rccp->notify.toReport(asked, 5), (std::vector<int>{0}));
}

TEST_F(ClassAttrs, EverySetIsRefusedWithTheErrorItsIdCalls) {
  // The string type given for 2 makes no difference to its answer; the set looks at the id alone.
  rm_attribute_value values[] = {{0, KZ_UINT32, {}}, {3, KZ_UINT32, {}}, {2, KZ_CHAR_PTR, {}}, {-1, KZ_UINT32, {}}};
  Ids r;
  // The maker for valid ids is passed with the call, while the one for invalid ids was given when
  // the set was built.
  rccp->notify.refuseSet(&r, values, 4, not_settable);
  EXPECT_TRUE(r.completed);
  EXPECT_EQ(r.items, (std::vector<std::pair<int, int>>{{0, RM_CERR_NOT_SETTABLE},
                                                       {3, RM_CERR_NO_ATTRIBUTE},
                                                       {2, RM_CERR_NOT_SETTABLE},
                                                       {-1, RM_CERR_NO_ATTRIBUTE}}));
  EXPECT_EQ(g_made, (std::vector<std::string>{"set:setClassAttributeValues", "bad:setClassAttributeValues",
                                              "set:setClassAttributeValues", "bad:setClassAttributeValues"}));
}

TEST_F(ClassAttrs, AFailedReportStillCompletesAndKeepsTheNotification) {
  rccp->fail = true;
  rm_attribute_id_t ids[] = {2};
  Values v;
  rccp->notify.enable(&v, ids, 1);
  EXPECT_TRUE(v.completed);
  // The response hears nothing of the failure: no value and no error, only the completion. A
  // failed start behaves differently and answers each id with the error.
  EXPECT_TRUE(v.values.empty() && v.errors.empty());
  // The flag was set before the report ran and is not taken back, so later reports still include
  // the id.
  EXPECT_TRUE(rccp->notify.notified(2));
}

TEST_F(ClassAttrs, StartReportsEachMonitoredEventOnceAndStopEndsIt) {
  // Zeroed, so the reporting intervals are 0; only the ids matter to this test.
  rm_monitoring_data start[3] = {};
  start[0].rm_attribute_id = 1;
  start[1].rm_attribute_id = 2;
  // Names id 1 a second time, after the refused 2, to show that a repeat is skipped even when it
  // does not directly follow the first.
  start[2].rm_attribute_id = 1;
  Values v;
  rccp->monitor.start(&v, start, 3);
  EXPECT_TRUE(v.completed);
  EXPECT_EQ(v.values, (std::vector<int>{1})) << "the repeated id is reported once";
  ASSERT_EQ(v.raw.size(), 1u);
  EXPECT_EQ(v.raw[0].val_uint32, 1u) << "an event's value is the fact that it happened";
  EXPECT_EQ(v.errors, (std::vector<std::pair<int, int>>{{2, RM_CERR_NO_ATTRIBUTE}}));
  EXPECT_EQ(g_made, (std::vector<std::string>{"bad:startMonitoringClassAttrs"}));

  rm_attribute_id_t both[] = {0, 1};
  Values w;
  // Called on the set directly, as the class does from its own report. 0 is valid but was not
  // started, so it is left out without an error.
  rccp->monitor.reportEvents(both, 2, &w);
  EXPECT_EQ(w.values, (std::vector<int>{1})) << "an id not monitored is not reported";

  // 1 is on and 9 is beyond the two events, so one is accepted and one refused.
  rm_attribute_id_t off[] = {1, 9};
  Ids r;
  rccp->monitor.stop(&r, off, 2);
  EXPECT_TRUE(r.completed);
  EXPECT_EQ(r.items, (std::vector<std::pair<int, int>>{{1, 0}, {9, RM_CERR_NO_ATTRIBUTE}}));
  Values x;
  // The same question as before the stop, now answered with nothing.
  rccp->monitor.reportEvents(both, 2, &x);
  EXPECT_TRUE(x.values.empty());
}

TEST_F(ClassAttrs, AFailedStartAnswersEachStartedIdWithTheError) {
  // Set before the start, so the report that start runs is the one that throws.
  rccp->fail = true;
  rm_monitoring_data start[2] = {};
  start[0].rm_attribute_id = 0;
  start[1].rm_attribute_id = 1;
  Values v;
  rccp->monitor.start(&v, start, 2);
  EXPECT_TRUE(v.completed);
  // One failure becomes one error per started id, in request order, so a caller can tell which ids
  // got no value.
  ASSERT_EQ(v.errors.size(), 2u);
  EXPECT_EQ(v.errors[0].first, 0);
  EXPECT_EQ(v.errors[1].first, 1);
  EXPECT_NE(v.errors[0].second, 0);
  // The error does not undo the start: both events stay monitored.
  EXPECT_TRUE(rccp->monitor.monitored(0) && rccp->monitor.monitored(1));
}

// A resource of three persistent attributes whose report answers the ids its
// notifications let through, with their id as value, or fails when told to.
class Rcp : public norq_rmf2v::RMRcp {
 public:
  // Takes its handle from a static member, which exists before the base constructor receives its
  // address.
  explicit Rcp(norq_rmf2v::RMRccp* rccp) : RMRcp(&handle, rccp), notify(this, 3, bad_id) {}
  void reportPersAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                 norq_rmf2v::RMAttributeValueResponse* rsp) override {
    ++reports;
    if (fail) throw std::runtime_error("resource row unreadable");
    std::vector<rm_attribute_value> out;
    // The same filter and delivery as the class report, on this resource's own flags.
    for (int id : notify.toReport(ids, count)) {
      rm_attribute_value v{id, KZ_UINT32, {}};
      // The id doubles as the value, so a test can tell that each value arrived with its own id.
      v.rm_value.val_uint32 = static_cast<std::uint32_t>(id);
      out.push_back(v);
    }
    notify.deliver(rsp, out);
  }
  static inline kz_resource_handle_t handle{};
  RMResourceNotify notify;
  int reports = 0;
  bool fail = false;
};

TEST_F(ClassAttrs, AResourceNotifiesOnItsOwnFlagsWithTheResourceRequestsNames) {
  Rcp* rcp = new Rcp(rccp);  // the class deletes its resources
  // 2 and 0 are new and valid, 3 and -1 are out of range, and the second 2 is a repeat, so the
  // values are 2, 0 and the errors 3, -1.
  rm_attribute_id_t ids[] = {2, 3, 2, -1, 0};
  Values v;
  rcp->notify.enable(&v, ids, 5);
  EXPECT_TRUE(v.completed);
  EXPECT_EQ(v.values, (std::vector<int>{2, 0})) << "the repeated id is reported once";
  ASSERT_EQ(v.raw.size(), 2u);
  EXPECT_EQ(v.raw[0].val_uint32, 2u);
  EXPECT_EQ(v.errors, (std::vector<std::pair<int, int>>{{3, RM_CERR_NO_ATTRIBUTE}, {-1, RM_CERR_NO_ATTRIBUTE}}));
  EXPECT_EQ(g_made, std::vector<std::string>(2, "bad:enablePersResourceAttrsNotification"));
  EXPECT_TRUE(rcp->testNotificationFlag(0) && rcp->testNotificationFlag(2) && !rcp->testNotificationFlag(1))
      << "the state is the resource's own flags";
  EXPECT_FALSE(rccp->notify.notified(0)) << "and not the class's";

  Values again;
  // The count of 1 passes only the first element, 2, which is already on, so the report count
  // stays at 1.
  rcp->notify.enable(&again, ids, 1);
  EXPECT_EQ(rcp->reports, 1) << "nothing newly notified: no report";
  EXPECT_TRUE(again.completed);

  rm_attribute_id_t off[] = {0, 1, 5};
  Ids r;
  // Drops the two names left by the enable, so the next check sees only what disable asked for.
  g_made.clear();
  rcp->notify.disable(&r, off, 3);
  EXPECT_TRUE(r.completed);
  EXPECT_EQ(r.items, (std::vector<std::pair<int, int>>{{0, 0}, {1, 0}, {5, RM_CERR_NO_ATTRIBUTE}}))
      << "an id never enabled is still accepted";
  EXPECT_EQ(g_made, (std::vector<std::string>{"bad:disablePersResourceAttrsNotification"}));
  // After the disable only 2 is on: 0 was switched off, 9 is out of range, the later 2 is a repeat
  // and 1 was never on.
  rm_attribute_id_t asked[] = {0, 2, 9, 2, 1};
  EXPECT_EQ(rcp->notify.toReport(asked, 5), (std::vector<rm_attribute_id_t>{2}));

  rcp->fail = true;
  // 1 has not been enabled yet, so this request does run the report and meets the failure.
  rm_attribute_id_t one[] = {1};
  Values failed;
  rcp->notify.enable(&failed, one, 1);
  EXPECT_TRUE(failed.completed) << "a failed report still completes the request";
  EXPECT_TRUE(failed.values.empty() && failed.errors.empty());
  EXPECT_TRUE(rcp->notify.notified(1));
}

TEST_F(ClassAttrs, UnknownIdsAreAnsweredWithTheManagersErrorAndTheOthersGoOnInOrder) {
  // The helpers expect a maker without arguments, so the lambda fills in the name; its entries
  // also count in g_made.
  auto refuse = []() -> cu_error_t* { return bad_id("manager"); };
  rm_attribute_id_t ids[] = {2, -1, 0, 3, 2};
  Values v;
  // With a limit of 3, ids 0 to 2 are known. From 2, -1, 0, 3, 2 the helper hands on 2, 0, 2 and
  // answers -1 and 3 itself.
  EXPECT_EQ(norq_rmf2v::RMKnownIds(&v, ids, 5, 3, refuse), (std::vector<rm_attribute_id_t>{2, 0, 2}))
      << "repeats are left to the request itself";
  EXPECT_EQ(v.errors, (std::vector<std::pair<int, int>>{{-1, RM_CERR_NO_ATTRIBUTE}, {3, RM_CERR_NO_ATTRIBUTE}}));
  EXPECT_FALSE(v.completed) << "the request goes on";

  Ids r;
  // A limit of 0 knows no id, so all five are refused, 0 among them, and nothing goes on.
  EXPECT_TRUE(norq_rmf2v::RMKnownIds(&r, ids, 5, 0, refuse).empty());
  EXPECT_EQ(r.items.size(), 5u);

  rm_monitoring_data entries[3] = {};
  entries[0].rm_attribute_id = 1;
  entries[0].rm_reporting_interval = 7;
  entries[1].rm_attribute_id = 4;
  entries[2].rm_attribute_id = 0;
  Values m;
  // With a limit of 2, entry 4 is refused while 1 and 0 go on in their order.
  std::vector<rm_monitoring_data> ok = norq_rmf2v::RMKnownEntries(&m, entries, 3, 2, refuse);
  ASSERT_EQ(ok.size(), 2u);
  EXPECT_EQ(ok[0].rm_attribute_id, 1);
  EXPECT_EQ(ok[0].rm_reporting_interval, 7) << "an entry goes on whole";
  EXPECT_EQ(ok[1].rm_attribute_id, 0);
  EXPECT_EQ(m.errors, (std::vector<std::pair<int, int>>{{4, RM_CERR_NO_ATTRIBUTE}}));
  // One error for each refusal over the three calls: 2 + 5 + 1 = 8.
  EXPECT_EQ(g_made.size(), 8u);
}

// A class on the event class base: its requests, asked through the framework's
// interface, reach its sets.
class EventClass : public norq_rmf2v::RMEventClassRccp {
 public:
  // Two persistent attributes and one event, so 2 and 1 are the first ids refused in the two
  // groups.
  explicit EventClass(norq_rmf2v::RMRmcp* rmcp)
      : RMEventClassRccp("EventTestClass", RM_OBJECT_BASIC, rmcp, 2, 1, bad_id) {}
  void reportPersAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                 norq_rmf2v::RMAttributeValueResponse* rsp) override {
    std::vector<rm_attribute_value> out;
    // Uses the base's own set, the same one the framework requests switch, so the report follows
    // their flags.
    for (int id : class_notify_.toReport(ids, count)) out.push_back({id, KZ_UINT32, {}});
    class_notify_.deliver(rsp, out);
  }
  // This and the next method let the test read the flags of the base's sets.
  bool notified(int id) const { return class_notify_.notified(id); }
  bool monitored(int id) const { return class_monitor_.monitored(id); }
};

TEST_F(ClassAttrs, TheEventClassBaseAnswersTheClassRequestsWithItsSets) {
  auto* cls = new EventClass(&rmcp);
  // The requests go through a pointer to RMRccp, as the framework would make them, and must still
  // end in the sets of the event class.
  norq_rmf2v::RMRccp* asked = cls;
  rm_attribute_id_t pers[] = {1, 2};
  Values v;
  asked->enablePersClassAttrsNotification(&v, pers, 2);
  EXPECT_EQ(v.values, (std::vector<int>{1}));
  EXPECT_EQ(v.errors, (std::vector<std::pair<int, int>>{{2, RM_CERR_NO_ATTRIBUTE}}));
  EXPECT_TRUE(cls->notified(1));
  Ids off;
  // The count of 1 passes only the first id, the one that was enabled.
  asked->disablePersClassAttrsNotification(&off, pers, 1);
  EXPECT_FALSE(cls->notified(1));

  // The first entry keeps the zeroed id 0, the only event there is; the second names 1, which is
  // out of range.
  rm_monitoring_data start[2] = {};
  start[1].rm_attribute_id = 1;
  Values m;
  asked->startMonitoringClassAttrs(&m, start, 2);
  EXPECT_EQ(m.values, (std::vector<int>{0})) << "an event is reported at once";
  EXPECT_EQ(m.errors, (std::vector<std::pair<int, int>>{{1, RM_CERR_NO_ATTRIBUTE}}));
  Values again;
  rm_attribute_id_t event = 0;
  asked->reportDynAttributeValues(&event, 1, &again);
  EXPECT_EQ(again.values, (std::vector<int>{0}));
  Ids stop;
  asked->stopMonitoringClassAttrs(&stop, &event, 1);
  // The stop has to reach the same set the start switched, or the flag would still be on.
  EXPECT_FALSE(cls->monitored(0));
  EXPECT_TRUE(v.completed && off.completed && m.completed && stop.completed);
}

TEST(ClassAttrsSize, MoreAttributesThanBitsAreRefusedAtConstruction) {
  // No class is needed for this test: the sets are only built and asked whether an id is valid.
  // One attribute above the limit throws from the constructor.
  EXPECT_THROW(RMClassNotify(nullptr, RMClassNotify::kMaxAttrs + 1, bad_id), std::length_error);
  EXPECT_THROW(RMClassMonitor(nullptr, RMClassMonitor::kMaxAttrs + 1, bad_id), std::length_error);
  // Exactly the limit is accepted. The two checks below put that limit at 32, with 31 as the last
  // valid id.
  RMClassNotify full(nullptr, RMClassNotify::kMaxAttrs, bad_id);
  EXPECT_TRUE(full.valid(31));
  EXPECT_FALSE(full.valid(32));
}

}  // namespace
