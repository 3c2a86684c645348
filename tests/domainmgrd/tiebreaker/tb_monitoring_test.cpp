// A tie-breaker's ConfigChanged is a state a client may monitor: starting
// the monitoring answers its value (0), not the framework's "not monitored"
// for a state it keeps no value of.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "domainmgrd/records/domain_tables.h"
#include "domainmgrd/tiebreaker/tb_class_defs.h"
#include "domainmgrd/tiebreaker/tb_rccp.h"
#include "platform/norq_rmf2v/rm_rmcp.h"

namespace {

using namespace dmg;
namespace fs = std::filesystem;

// Collects the answers to a monitoring request as text, for a test that starts monitoring
// ConfigChanged on a newly made tie-breaker. Comparing the whole list makes an error, a missing
// answer or an additional one fail alike.
struct Values : norq_rmf2v::RMAttributeValueResponse {
  Values() : RMAttributeValueResponse(norq_rmf2v::RMRequestContext{}) {}
  std::vector<std::string> got;
  void AttributeValueResponse(const rm_attribute_value* v, unsigned n) override {
    for (unsigned i = 0; i < n; ++i)
      got.push_back(std::to_string(v[i].rm_attribute_id) + "=" + std::to_string(v[i].rm_value.val_uint32));
  }
  // Written with ":error" instead of "=", so a refusal can't be mistaken for a value.
  void AttributeValueErrorResponse(rm_attribute_id_t id, const cu_error_t*) override {
    got.push_back(std::to_string(id) + ":error");
  }
  void ResponseComplete() override {}
};

TEST(TieBreakerMonitoring, ConfigChangedAnswersItsValue) {
  fs::path root = fs::temp_directory_path() / ("tbmon" + std::to_string(::getpid()));
  fs::create_directories(root / "cfg");
  ::setenv("KZ_TAV_VAR_DIR", root.c_str(), 1);
  ::setenv("KZ_CFG_DIR", (root / "cfg").c_str(), 1);
  {
    // Declared in an inner block so that the class, and then this object, are destroyed before the
    // variables are unset and the directory is removed.
    norq_rmf2v::RMRmcp rmcp("TestTBMon", 1, nullptr, 0, 1);
    TieBreakerRccp tbs(kTieBreakerClass, RM_OBJECT_BASIC, &rmcp, nullptr);
    std::uint16_t classId = 0;
    rmcp.getResourceClassId(kTieBreakerClass, &classId);
    kz_resource_handle_t h{};
    ASSERT_EQ(rmcp.makeResourceHandles(classId, rmcp.getNodeNumber(), 1, 1, &h), 0);
    // Not deleted here: the class given to the constructor owns it.
    auto* tb = new TieBreakerRcp(&h, &tbs, "lockfile", 1);
    rm_monitoring_data m{};
    m.rm_attribute_id = kTbrConfigChanged;
    Values r;
    tb->startMonitoringResourceAttrs(&r, &m, 1);
    // Read straight after the call, so the answer has to arrive before
    // startMonitoringResourceAttrs returns.
    EXPECT_EQ(r.got, std::vector<std::string>{std::to_string(kTbrConfigChanged) + "=0"});
  }
  ::unsetenv("KZ_TAV_VAR_DIR");
  ::unsetenv("KZ_CFG_DIR");
  std::error_code ec;
  fs::remove_all(root, ec);
}

}  // namespace
