// The domain manager's trace ("_DMG", its Errors, Info and Debug records on
// up to the levels given) written to a private file for the life of the
// object. One at a time per process.
#pragma once

#include <string>

#include "domainmgrd/messages/dmg_messages.h"
#include "tests/support/component_trace_capture.h"

namespace dmgtest {

class TraceCapture : public hatest::ComponentTraceCapture {
 public:
  explicit TraceCapture(int debugLevel = 10)
      : ComponentTraceCapture(dmg::kComponent, categories, 3,
                              std::string("_DMG:Errors=1,_DMG:Info=8,_DMG:Debug=") + std::to_string(debugLevel),
                              dmg::set_trace) {}

 private:
  static constexpr norq_base::CTraceCategory categories[] = {{0, "Errors", 1, 0}, {1, "Info", 1, 0}, {2, "Debug", 0, 0}};
};

}  // namespace dmgtest
