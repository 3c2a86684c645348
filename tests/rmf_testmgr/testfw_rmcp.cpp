#include "tests/rmf_testmgr/testfw_rmcp.h"

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "platform/norq_rmf/rm_errors.h"
#include "tests/rmf_testmgr/gadget.h"
#include "tests/rmf_testmgr/widget.h"

namespace rmf_testmgr {

TestFWRmcp::TestFWRmcp() : RMRmcp("TestFW", 1, nullptr, 0, 1), schedule_(std::make_unique<norq_rmf2v::RMSchedule>()) {
  const char* e = std::getenv("RMF_TESTMGR_EVENTS");
  if (e) events_ = e;
}

TestFWRmcp::~TestFWRmcp() {
  cleanup();
  schedule_.reset();
}

void TestFWRmcp::event(const std::string& line) {
  if (events_.empty()) return;
  std::lock_guard<std::mutex> lock(mu_);
  std::ofstream(events_, std::ios::app) << line << "\n";
}

norq_rmf2v::RMRccp* TestFWRmcp::createRCCP(const char* className, cu_error_t** err) {
  event(std::string("createRCCP ") + className);
  if (std::strcmp(className, "ZEQ.TestGadget") == 0) return new GadgetRccp(this);
  if (std::strcmp(className, "ZEQ.TestWidget") == 0) return new WidgetRccp(this, schedule_.get());
  return RMRmcp::createRCCP(className, err);
}

void TestFWRmcp::connectionChanged(rm_conn_changed state) { event("connectionChanged " + std::to_string(state)); }

void TestFWRmcp::asyncError(rm_async_error_level level, int code, cu_error_t*) {
  event("asyncError " + std::to_string(level) + " " + std::to_string(code));
}

void TestFWRmcp::TAVMessageReceived(int type, int, void*, unsigned length) {
  event("message " + std::to_string(type) + " " + std::to_string(length));
}

}  // namespace rmf_testmgr
