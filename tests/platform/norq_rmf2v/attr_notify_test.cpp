// Guards the notification and monitoring requests every class answers
// through the framework: which ids are refused, with which error and under
// which request's name; what an enable or a start reports at once; the
// per-id hooks of monitoring and what their failures do; the variety check
// at resource level; that every request completes even when its report
// fails, the failure answered to the ids it was for; and that the lock form
// holds the owner's lock for the request while the other form holds nothing.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/norq_rmf/rm_errors.h"
#include "platform/norq_rmf2v/rm_attr_notify.h"
#include "platform/norq_rmf2v/rm_event_class_rccp.h"
#include "platform/norq_rmf2v/rm_rmcp.h"

namespace {

using norq_rmf2v::RMAttrNotify;
using norq_rmf2v::RMAttrRules;

// What an error maker was asked for: the request name behind each error.
std::vector<std::string> g_made;

// Notes the request name it was asked for before making the error, so a test can check both how
// many errors were made and under which request.
cu_error_t* bad_id(const char* request) {
  g_made.push_back(std::string("bad:") + request);
  return norq_rmf::RMPkgCommonError(RM_CERR_NO_ATTRIBUTE, request);
}
// The "set:" prefix tells this maker's entries in g_made from those of bad_id, so one list shows
// which maker each id went to.
cu_error_t* not_settable(const char* request) {
  g_made.push_back(std::string("set:") + request);
  return norq_rmf::RMPkgCommonError(RM_CERR_NOT_SETTABLE, request);
}

// A null error counts as 0, which is how an accepted id shows up in the recorded pairs.
int id_of(const cu_error_t* e) { return e ? e->cu_error_id : 0; }

norq_rmf2v::RMRequestContext no_context() { return {}; }

// Records what a value request answers, in the order it answers. values and raw grow together, so
// raw[i] is the value that came with the id values[i].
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
  // Keeps the error's number and not the pointer, so the records do not depend on how long the
  // error object lives.
  void AttributeValueErrorResponse(rm_attribute_id_t id, const cu_error_t* e) override {
    errors.push_back({id, id_of(e)});
  }
  void ResponseComplete() override { completed = true; }
};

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
  // Runs cleanup while the object is still an Rmcp, before the base part is destroyed.
  ~Rmcp() override { cleanup(); }
};

// V1 and V2 tie an attribute to variety 1 or 2 in the tables below. A resource of variety 1 is let
// through to the V1 entries and refused the V2 ones.
#define V1 {0x02, 0, 0, 0, 0, 0, 0, 0}
#define V2 {0x04, 0, 0, 0, 0, 0, 0, 0}
// An attribute's id is its index, so three entries make 0 to 2 valid and 3 the first id refused.
const RMPersAttrDefs kPersClass[] = {{"A", KZ_UINT32, nullptr, nullptr, 0, 0x20, V1},
                                     {"B", KZ_UINT32, nullptr, nullptr, 0, 0x20, V1},
                                     {"C", KZ_UINT32, nullptr, nullptr, 0, 0x20, V1}};
const RMDynAttrDefs kDynClass[] = {{"E0", KZ_NONE, nullptr, TAV_QUANTUM, 1, V1},
                                   {"E1", KZ_NONE, nullptr, TAV_QUANTUM, 1, V1}};
// Resource attributes: 1 and 2 of variety 2 only.
const RMPersAttrDefs kPersRsrc[] = {{"R0", KZ_UINT32, nullptr, nullptr, 0, 0x20, V1},
                                    {"R1", KZ_UINT32, nullptr, nullptr, 0, 0x20, V2},
                                    {"R2", KZ_UINT32, nullptr, nullptr, 0, 0x20, V1}};
// One event per variety: a resource of variety 2 is refused 0 and may monitor 1.
const RMDynAttrDefs kDynRsrc[] = {{"D0", KZ_INT32, nullptr, TAV_STATE, 1, V1},
                                  {"D1", KZ_INT32, nullptr, TAV_STATE, 1, V2}};

// A class whose reports answer the ids the requests let through (value: the
// id) and whose hooks record what they were called for, or fail when told to.
class Rccp : public norq_rmf2v::RMRccp {
 public:
  // Only badId is set, for the class and the resource rules alike; every other rule keeps the
  // default of RMAttrRules until a test replaces the rules.
  explicit Rccp(norq_rmf2v::RMRmcp* rmcp) : RMRccp("NotifyTestClass", RM_OBJECT_BASIC, rmcp) {
    setAttributeDefs(kPersClass, 3, kPersRsrc, 3, kDynClass, 2, kDynRsrc, 2);
    RMAttrRules r;
    r.badId = bad_id;
    setClassAttrRules(r);
    setResourceAttrRules(r);
  }
  void reportPersAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                 norq_rmf2v::RMAttributeValueResponse* rsp) override {
    // Counted before the failure check, so a report that throws counts as well.
    ++reports;
    // A plain standard exception here and an RMOperError in the dynamic report, so the requests
    // are tried with both kinds of failure.
    if (failReport) throw std::runtime_error("class table unreadable");
    RMAttrNotify n(this);
    std::vector<rm_attribute_value> out;
    // notifiedOf drops the ids that are out of range, repeated or not enabled, so the report
    // answers only what the flags allow at this moment.
    for (int id : n.notifiedOf(ids, count)) out.push_back({id, KZ_UINT32, {}});
    n.deliverPers(rsp, out);
  }
  void reportDynAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                norq_rmf2v::RMAttributeValueResponse* rsp) override {
    if (failReport) throw norq_rmf::RMOperError("report", __LINE__, __FILE__, "class table", 5);
    // reportEvents picks the monitored ids and delivers them in one call; the resource below does
    // the two steps itself.
    RMAttrNotify(this).reportEvents(ids, count, rsp);
  }
  void startMonitoring(rm_attribute_id_t id, int interval) override {
    // Throws before recording, so hooks lists only the calls that succeeded.
    if (failHook) throw norq_rmf::RMOperError("hook", __LINE__, __FILE__, "register", 7);
    hooks.push_back("start " + std::to_string(id) + "/" + std::to_string(interval));
  }
  void stopMonitoring(rm_attribute_id_t id) override {
    if (failHook) throw norq_rmf::RMOperError("hook", __LINE__, __FILE__, "unregister", 7);
    hooks.push_back("stop " + std::to_string(id));
  }
  // Lets a test replace the class rules of a class already in use. The resource rules stay as the
  // constructor set them.
  void setRules(const RMAttrRules& r) { setClassAttrRules(r); }
  int reports = 0;
  bool failReport = false, failHook = false;
  std::vector<std::string> hooks;
};

class Rcp : public norq_rmf2v::RMRcp {
 public:
  Rcp(norq_rmf2v::RMRccp* rccp, std::uint32_t variety) : RMRcp(&handle, rccp, variety) {}
  void reportPersAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                 norq_rmf2v::RMAttributeValueResponse* rsp) override {
    RMAttrNotify n(this);
    std::vector<rm_attribute_value> out;
    for (int id : n.notifiedOf(ids, count)) out.push_back({id, KZ_UINT32, {}});
    n.deliverPers(rsp, out);
  }
  void reportDynAttributeValues(rm_attribute_id_t* ids, unsigned count,
                                norq_rmf2v::RMAttributeValueResponse* rsp) override {
    RMAttrNotify n(this);
    std::vector<rm_attribute_value> out;
    // The dynamic twin of the persistent report: the ids are filtered by the monitoring flags and
    // delivered with deliverDyn.
    for (int id : n.monitoredOf(ids, count)) out.push_back({id, KZ_INT32, {}});
    n.deliverDyn(rsp, out);
  }
  // Static, so it is ready before the RMRcp constructor is handed its address. Both resources of
  // the variety test share it.
  static inline kz_resource_handle_t handle{};
};

class AttrNotify : public ::testing::Test {
 protected:
  // g_made is global and outlives a test, so entries left by an earlier one would break the exact
  // comparisons.
  void SetUp() override { g_made.clear(); }
  // Must stay declared before rccp: members are initialized in declaration order, and the Rccp
  // constructor is given this object's address.
  Rmcp rmcp;
  Rccp* rccp = new Rccp(&rmcp);  // the control point destroys its classes
};

TEST_F(AttrNotify, EnableRefusesIdsOutOfRangeAndReportsOnlyNewlyNotifiedOnesOnce) {
  // With three class attributes only 1 is valid; -1, 3 and 40 are refused in the order given, and
  // the second 1 adds neither a value nor an error.
  rm_attribute_id_t ids[] = {1, -1, 3, 1, 40};
  Values v;
  rccp->enablePersClassAttrsNotification(&v, ids, 5);
  EXPECT_TRUE(v.completed);
  EXPECT_EQ(v.values, (std::vector<int>{1})) << "the repeated id is reported once";
  EXPECT_EQ(v.errors, (std::vector<std::pair<int, int>>{{-1, RM_CERR_NO_ATTRIBUTE},
                                                        {3, RM_CERR_NO_ATTRIBUTE},
                                                        {40, RM_CERR_NO_ATTRIBUTE}}));
  EXPECT_EQ(g_made, std::vector<std::string>(3, "bad:enablePersClassAttrsNotification"));

  // 1 is still on from the first request, so only 0 is new. The third request repeats the same
  // ids, finds both on and leaves the report count at 2.
  rm_attribute_id_t again[] = {1, 0};
  Values w;
  rccp->enablePersClassAttrsNotification(&w, again, 2);
  EXPECT_EQ(w.values, (std::vector<int>{0})) << "an id already notified is not reported again";
  Values x;
  rccp->enablePersClassAttrsNotification(&x, again, 2);
  EXPECT_EQ(rccp->reports, 2) << "nothing new: no report at all";
  EXPECT_TRUE(x.completed);
}

TEST_F(AttrNotify, DisableAcceptsEveryValidIdAndAReportTakesValidNotifiedIdsOnceInOrder) {
  rm_attribute_id_t on[] = {0, 2};
  Values v;
  rccp->enablePersClassAttrsNotification(&v, on, 2);
  // One id that is on, one that was never on and two out of range; only the last two get an error.
  rm_attribute_id_t off[] = {2, 1, 3, -5};
  Ids r;
  rccp->disablePersClassAttrsNotification(&r, off, 4);
  EXPECT_TRUE(r.completed);
  EXPECT_EQ(r.items, (std::vector<std::pair<int, int>>{
                         {2, 0}, {1, 0}, {3, RM_CERR_NO_ATTRIBUTE}, {-5, RM_CERR_NO_ATTRIBUTE}}))
      << "an id never enabled is still accepted";
  EXPECT_EQ(g_made, std::vector<std::string>(2, "bad:disablePersClassAttrsNotification"));
  // 2 was just disabled, 7 is out of range, the second 0 is a repeat and 1 was never on, which
  // leaves a single 0. Bad ids are dropped here without an error.
  rm_attribute_id_t asked[] = {2, 0, 7, 0, 1};
  EXPECT_EQ(RMAttrNotify(rccp).notifiedOf(asked, 5), (std::vector<rm_attribute_id_t>{0}));
}

// An enable whose report of the current values fails is no success: each
// newly enabled id gets the report's error (the notification stays on, as a
// start's does), the refused ones keep their own, and the request completes.
TEST_F(AttrNotify, AFailedReportAnswersEachNewIdWithItsErrorAndKeepsTheNotification) {
  // Turned on while reports still work, so that 0 is no longer new when the failing request names
  // it.
  rm_attribute_id_t first[] = {0};
  Values on;
  rccp->enablePersClassAttrsNotification(&on, first, 1);
  rccp->failReport = true;
  // 7 is refused before any report runs, so its error comes first. 0 is already on, which leaves 2
  // and 1, in request order, to receive the error of the failed report.
  rm_attribute_id_t ids[] = {2, 0, 7, 1};
  Values v;
  rccp->enablePersClassAttrsNotification(&v, ids, 4);
  EXPECT_TRUE(v.completed);
  EXPECT_TRUE(v.values.empty());
  ASSERT_EQ(v.errors.size(), 3u);
  EXPECT_EQ(v.errors[0], (std::pair<int, int>{7, RM_CERR_NO_ATTRIBUTE}));
  EXPECT_EQ(v.errors[1].first, 2);
  EXPECT_EQ(v.errors[2].first, 1) << "0 was on already: not reported, not answered";
  EXPECT_NE(v.errors[1].second, 0);
  EXPECT_EQ(v.errors[1].second, v.errors[2].second) << "the report's one error for each";
  // A caller told of the error still has the notification on; only a disable turns it off.
  EXPECT_TRUE(rccp->testNotificationFlag(2) && rccp->testNotificationFlag(1));
}

TEST_F(AttrNotify, StartHooksNewlyMonitoredIdsReportsEachOnceAndStopHooksOnlyWhatWasOn) {
  // Each entry is an id and its interval. The class has two events, so 2 is the first id out of
  // range.
  rm_monitoring_data start[3] = {{1, 30}, {2, 0}, {1, 30}};
  Values v;
  rccp->startMonitoringClassAttrs(&v, start, 3);
  EXPECT_TRUE(v.completed);
  EXPECT_EQ(v.values, (std::vector<int>{1})) << "the repeated id is reported once";
  ASSERT_EQ(v.raw.size(), 1u);
  EXPECT_EQ(v.raw[0].val_uint32, 1u);
  EXPECT_EQ(v.errors, (std::vector<std::pair<int, int>>{{2, RM_CERR_NO_ATTRIBUTE}}));
  EXPECT_EQ(g_made, (std::vector<std::string>{"bad:startMonitoringClassAttrs"}));
  EXPECT_EQ(rccp->hooks, (std::vector<std::string>{"start 1/30"})) << "the hook runs once, with the interval";

  Values again;
  // Another interval for an id already on does not reach the hook, so the list still ends at
  // "start 1/30".
  rm_monitoring_data one[] = {{1, 60}};
  rccp->startMonitoringClassAttrs(&again, one, 1);
  EXPECT_EQ(again.values, (std::vector<int>{1})) << "a start answers the value even when it was on";
  EXPECT_EQ(rccp->hooks.size(), 1u) << "no second hook for an id already monitored";

  // 1 is on and gets the stop hook, 0 is valid but off and is accepted without a hook, and 9 is
  // out of range.
  rm_attribute_id_t off[] = {1, 0, 9};
  Ids r;
  rccp->stopMonitoringClassAttrs(&r, off, 3);
  EXPECT_EQ(r.items, (std::vector<std::pair<int, int>>{{1, 0}, {0, 0}, {9, RM_CERR_NO_ATTRIBUTE}}));
  EXPECT_EQ(rccp->hooks, (std::vector<std::string>{"start 1/30", "stop 1"})) << "0 was never on";
  rm_attribute_id_t both[] = {0, 1};
  Values after;
  // Neither event is monitored any more, so a direct report of both answers nothing.
  rccp->reportDynAttributeValues(both, 2, &after);
  EXPECT_TRUE(after.values.empty());
}

TEST_F(AttrNotify, FailuresOfHooksAndReportsAnswerTheIdsOrLeaveTheRequestAsTheRulesSay) {
  // One combination of rule and failure with what it must lead to. catches goes into the
  // catchStart rule, and either the hook or the report fails, not both.
  struct Case {
    bool catches, hookFails, reportFails;
    bool thrown;           // the exception left the request
    bool monitoredAfter;   // id 0 is on afterwards
  };
  const Case cases[] = {
      {true, true, false, false, false},   // the id answered with the error, and off
      {true, false, true, false, true},    // the report's error for the id, which stays on
      {false, true, false, true, false},   // out of the request, the id off
      {false, false, true, true, true},
  };
  for (const Case& c : cases) {
    std::string name = std::string(c.catches ? "catching" : "not catching") + (c.hookFails ? ", hook" : ", report");
    // badId is left unset in these rules, which is enough here because the only id asked for, 0,
    // is valid.
    RMAttrRules r;
    r.catchStart = c.catches;
    rccp->setRules(r);
    rccp->failHook = c.hookFails;
    rccp->failReport = c.reportFails;
    rm_monitoring_data start[] = {{0, 10}};
    Values v;
    bool thrown = false;
    try {
      rccp->startMonitoringClassAttrs(&v, start, 1);
    } catch (const std::exception&) {
      thrown = true;
    }
    EXPECT_EQ(thrown, c.thrown) << name;
    // When the exception leaves the request, only the flag is checked, not what the response had
    // received by then.
    if (!c.thrown) {
      EXPECT_TRUE(v.completed) << name;
      ASSERT_EQ(v.errors.size(), 1u) << name;
      EXPECT_EQ(v.errors[0].first, 0) << name;
      EXPECT_NE(v.errors[0].second, 0) << name;
    }
    EXPECT_EQ(rccp->testMonitoringFlag(0), c.monitoredAfter) << name;
    // Puts the class back for the next case. The second case leaves id 0 on; without clearing it,
    // the third would find the id already monitored, skip the hook and never meet the failure it
    // is about.
    rccp->failHook = rccp->failReport = false;
    rccp->clearMonitoringFlag(0);
  }
}

TEST_F(AttrNotify, AResourceChecksVarietiesOnItsOwnFlagsUnlessItsRulesSayNot) {
  auto* rcp = new Rcp(rccp, 1);  // the class deletes its resources
  // For variety 1, ids 0 and 2 pass, 1 belongs to variety 2 and 5 is out of range.
  rm_attribute_id_t ids[] = {0, 1, 2, 5};
  Values v;
  rcp->enablePersResourceAttrsNotification(&v, ids, 4);
  EXPECT_EQ(v.values, (std::vector<int>{0, 2}));
  EXPECT_EQ(v.errors, (std::vector<std::pair<int, int>>{{1, RM_CERR_WRONG_VARIETY}, {5, RM_CERR_NO_ATTRIBUTE}}))
      << "the variety's error is the common one when the rules give none";
  // bad_id was asked once, for 5 only; the variety error for 1 did not come from it.
  EXPECT_EQ(g_made, (std::vector<std::string>{"bad:enablePersResourceAttrsNotification"}));
  EXPECT_TRUE(rcp->testNotificationFlag(0) && !rcp->testNotificationFlag(1));
  EXPECT_FALSE(rccp->testNotificationFlag(0)) << "the state is the resource's, not the class's";

  // A second resource of the same class with the other variety, so the same rules now refuse event
  // 0 and accept event 1.
  auto* other = new Rcp(rccp, 2);
  rm_monitoring_data start[] = {{0, 0}, {1, 0}};
  Values m;
  other->startMonitoringResourceAttrs(&m, start, 2);
  EXPECT_EQ(m.errors, (std::vector<std::pair<int, int>>{{0, RM_CERR_WRONG_VARIETY}}));
  EXPECT_EQ(m.values, (std::vector<int>{1}));

  // These rules replace the earlier ones as a whole, so badId has to be given again. They take
  // effect on rcp although it was created before the change.
  RMAttrRules loose;
  loose.badId = bad_id;
  loose.checkPersVariety = false;
  rccp->setResourceAttrRules(loose);
  Values w;
  // The id refused above for its variety. It was not switched on then, so it is new now and gets
  // reported.
  rm_attribute_id_t one[] = {1};
  rcp->enablePersResourceAttrsNotification(&w, one, 1);
  EXPECT_TRUE(w.errors.empty()) << "persistent varieties not checked";
  EXPECT_EQ(w.values, (std::vector<int>{1}));
}

// The lock form holds the owner's lock while the report runs; the other form
// does not (another thread's trylock tells).
class Locking : public Rccp {
 public:
  using Rccp::Rccp;
  void reportPersAttributeValues(rm_attribute_id_t*, unsigned, norq_rmf2v::RMAttributeValueResponse*) override {
    // The probe needs a thread of its own, because a lock may treat the thread already holding it
    // differently. Joining before the return keeps the request open while the probe runs, and
    // makes the plain bool readable afterwards.
    std::thread t([this] {
      int rc = trylock();
      // Gives the lock back at once when the probe got it, since the request and the test still
      // use it.
      if (rc == 0) unlock();
      heldElsewhere = rc != 0;
    });
    t.join();
  }
  bool heldElsewhere = false;
};

TEST(AttrNotifyLocks, TheLockFormHoldsTheOwnersLockForTheWholeRequest) {
  for (bool lock : {true, false}) {
    // Built anew for each form, so the class of the first round is gone, with its flags, before
    // the second starts.
    Rmcp rmcp;
    auto* cls = new Locking(&rmcp);
    RMAttrRules r;
    r.lock = lock;
    cls->setRules(r);
    // Any valid id that is off will do. It has to be newly enabled, or no report would run and
    // heldElsewhere would keep its initial false.
    rm_attribute_id_t id = 0;
    Values v;
    cls->enablePersClassAttrsNotification(&v, &id, 1);
    EXPECT_EQ(cls->heldElsewhere, lock) << (lock ? "lock form" : "no-lock form");
    // Taking the lock has to succeed here, and it is given back before the control point destroys
    // the class.
    EXPECT_EQ(cls->trylock(), 0) << "released afterwards";
    cls->unlock();
  }
}

// An event class: every set is refused with its id's error.
class EventClass : public norq_rmf2v::RMEventClassRccp {
 public:
  // The 3 makes persistent ids 0 to 2 valid, which is what separates the two errors in the test
  // below.
  explicit EventClass(norq_rmf2v::RMRmcp* rmcp) : RMEventClassRccp("EventTestClass", RM_OBJECT_BASIC, rmcp, 3, 1, bad_id) {}
  // Passes the request to the base's refuseClassSet, with not_settable for the valid ids; the
  // invalid ones get the maker given to the constructor.
  void refuse(norq_rmf2v::RMAttributeIdResponse* rsp, const rm_attribute_value* v, unsigned n) {
    refuseClassSet(rsp, v, n, not_settable);
  }
};

TEST_F(AttrNotify, AnEventClassRefusesEverySetWithTheErrorItsIdCalls) {
  auto* cls = new EventClass(&rmcp);
  // 0 and 2 are valid, 3 and -1 are not. The value type of 2 differs and plays no part: only the
  // id decides which error is answered.
  rm_attribute_value values[] = {{0, KZ_UINT32, {}}, {3, KZ_UINT32, {}}, {2, KZ_CHAR_PTR, {}}, {-1, KZ_UINT32, {}}};
  Ids r;
  cls->refuse(&r, values, 4);
  EXPECT_TRUE(r.completed);
  EXPECT_EQ(r.items, (std::vector<std::pair<int, int>>{{0, RM_CERR_NOT_SETTABLE},
                                                       {3, RM_CERR_NO_ATTRIBUTE},
                                                       {2, RM_CERR_NOT_SETTABLE},
                                                       {-1, RM_CERR_NO_ATTRIBUTE}}));
  // Each id asks exactly one maker, in request order, and both makers are given the name of the
  // set request.
  EXPECT_EQ(g_made, (std::vector<std::string>{"set:setClassAttributeValues", "bad:setClassAttributeValues",
                                              "set:setClassAttributeValues", "bad:setClassAttributeValues"}));
}

}  // namespace
