/*
 * Builds the gadget and widget class handlers from a static class table and logs what the
 * framework reports. createRCCP() and the notification overrides turn each call into one text line
 * for event(), which appends it to the file under a mutex; createRCCP() then hands the work to the
 * base class. The widget factory takes the control point's own type because it needs its schedule.
 */
#include "tests/rmf_testmgr/testfw_rmcp.h"

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/norq_rmf/rm_errors.h"
#include "tests/rmf_testmgr/gadget.h"
#include "tests/rmf_testmgr/widget.h"

namespace rmf_testmgr {

namespace {

norq_rmf2v::RMRccp* make_gadget(const char*, rm_object_type, norq_rmf2v::RMRmcp* rmcp) { return new GadgetRccp(rmcp); }
norq_rmf2v::RMRccp* make_widget(const char*, rm_object_type, TestFWRmcp* rmcp) {
  return new WidgetRccp(rmcp, &rmcp->schedule());
}

const norq_rmf2v::RMClassEntry kClasses[] = {
    {"ZEQ.TestGadget", make_gadget},
    {"ZEQ.TestWidget", norq_rmf2v::rm_class_init<TestFWRmcp, make_widget>},
};

}  // namespace

TestFWRmcp::TestFWRmcp() : RMClassTableRmcp("TestFW", kClasses), schedule_(std::make_unique<norq_rmf2v::RMSchedule>()) {
  const char* e = std::getenv("RMF_TESTMGR_EVENTS");
  if (e) events_ = e;
}

TestFWRmcp::~TestFWRmcp() {
  // WidgetRccp's destructor still calls into the schedule, so cleanup() has to run before the
  // schedule is destroyed.
  cleanup();
  schedule_.reset();
}

void TestFWRmcp::event(const std::string& line) {
  // Without RMF_TESTMGR_EVENTS nothing is written.
  if (events_.empty()) return;
  std::lock_guard<std::mutex> lock(mu_);
  std::ofstream(events_, std::ios::app) << line << "\n";
}

norq_rmf2v::RMRccp* TestFWRmcp::createRCCP(const char* className, cu_error_t** err) {
  event(std::string("createRCCP ") + className);
  return RMClassTableRmcp::createRCCP(className, err);
}

void TestFWRmcp::connectionChanged(rm_conn_changed state) { event("connectionChanged " + std::to_string(state)); }

void TestFWRmcp::asyncError(rm_async_error_level level, int code, cu_error_t*) {
  event("asyncError " + std::to_string(level) + " " + std::to_string(code));
}

void TestFWRmcp::TAVMessageReceived(int type, int, void*, unsigned length) {
  event("message " + std::to_string(type) + " " + std::to_string(length));
}

}  // namespace rmf_testmgr
