// The communication group class's control point over an online domain's
// tables: made, it holds both tables; when it cannot be made (a table that
// cannot be read), it leaves none of them open behind it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "domainmgrd/change/domain.h"
#include "domainmgrd/commgroup/cg_defs.h"
#include "domainmgrd/commgroup/comm_group.h"
#include "domainmgrd/records/domain_tables.h"
#include "platform/norq_rmf/rm_tree.h"
#include "platform/norq_rmf2v/rm_rmcp.h"
#include "platform/norq_rmf2v/rm_verupd.h"
#include "tests/domainmgrd/support/online_domain.h"

namespace {

using namespace dmg;
namespace fs = std::filesystem;


// What a class answered: values "id=value", errors "id:", handles, the end.
struct Answers : norq_rmf2v::RMAttributeValueResponse {
  Answers() : RMAttributeValueResponse(norq_rmf2v::RMRequestContext{}) {}
  std::vector<std::string> got;
  bool completed = false;
  void AttributeValueResponse(const rm_attribute_value* v, unsigned n) override {
    for (unsigned i = 0; i < n; ++i)
      got.push_back(std::to_string(v[i].rm_attribute_id) + "=" + std::to_string(v[i].rm_value.val_uint32));
  }
  void AttributeValueErrorResponse(rm_attribute_id_t id, const cu_error_t*) override {
    got.push_back(std::to_string(id) + ":");
  }
  void ResponseComplete() override { completed = true; }
};

struct Listed : norq_rmf2v::RMEnumResourcesResponse {
  Listed() : RMEnumResourcesResponse(norq_rmf2v::RMRequestContext{}) {}
  unsigned handles = 0;
  bool completed = false, failed = false;
  void EnumerateResourcesResponse(const kz_resource_handle_t*) override { ++handles; }
  void ResponseComplete() override { completed = true; }
  void ResponseCompleteError(const cu_error_t*) override { failed = true; }
};

TEST(CommGroupClassLife, AClassThatCannotBeMadeLeavesNoTableOpen) {
  fs::path root = fs::temp_directory_path() / ("cglife" + std::to_string(::getpid()));
  fs::create_directories(root / "cfg");
  ::setenv("KZ_TAV_VAR_DIR", root.c_str(), 1);
  ::setenv("KZ_CFG_DIR", (root / "cfg").c_str(), 1);
  dmgtest::OnlineDomain domain("cglife");
  pCurrentDomain = &domain;
  {
    norq_rmf2v::RMRmcp rmcp("TestCGLife", 1, nullptr, 0, 1);
    // A versioned update of no objects: it holds no table of its own.
    norq_rmf2v::RMVerUpd vu(nullptr, 0, &rmcp, "cglife", nullptr);
    norq_rmf::RMTree* tree = vu.getTree();
    {
      CommunicationGroupRccp made(kCommunicationGroupClass, RM_OBJECT_BASIC, &rmcp, &vu);
      EXPECT_TRUE(tree->isOpen(kCGClassTable));
      EXPECT_TRUE(tree->isOpen(kCGTable));

      // A group's ConfigChanged, a state nothing changes, is monitored with
      // its value 0 (once however often it is named).
      kz_resource_handle_t h{};
      h.header = 0x4004;
      h.id1 = 9;
      norq_rmf2v::RMRcp* g = made.createRCP(&h, nullptr, 0);
      Answers monitored;
      rm_monitoring_data watch[] = {{kCgrConfigChanged, 0}, {kCgrConfigChanged, 0}, {5, 0}};
      g->startMonitoringResourceAttrs(&monitored, watch, 3);
      EXPECT_TRUE(monitored.completed);
      EXPECT_EQ(monitored.got, (std::vector<std::string>{"5:", "0=0"})) << ::testing::PrintToString(monitored.got);
    }
    EXPECT_FALSE(tree->isOpen(kCGClassTable));
    EXPECT_FALSE(tree->isOpen(kCGTable));

    // The resource table's file replaced by a folder: it cannot be read.
    fs::path file;
    for (const auto& e : fs::directory_iterator(tree->getDirectory()))
      if (e.path().filename().string().find("CommunicationGroup,Resources") != std::string::npos) file = e.path();
    ASSERT_FALSE(file.empty()) << "no resource table file in " << tree->getDirectory();
    fs::remove(file);
    fs::create_directory(file);
    EXPECT_ANY_THROW(CommunicationGroupRccp(kCommunicationGroupClass, RM_OBJECT_BASIC, &rmcp, &vu));
    EXPECT_FALSE(tree->isOpen(kCGClassTable)) << "the class table stays open";
    EXPECT_FALSE(tree->isOpen(kCGTable));
    EXPECT_EQ(pCommunicationGroupRccp.load(), nullptr);
  }
  pCurrentDomain = nullptr;
  ::unsetenv("KZ_TAV_VAR_DIR");
  ::unsetenv("KZ_CFG_DIR");
  std::error_code ec;
  fs::remove_all(root, ec);
}

// On a node in no domain the class has no groups, whatever the selection,
// and a notification of its class attribute asked for reports the empty
// value of its type.
TEST(CommGroupClassLife, InNoDomainNoGroupsAndEmptyClassValues) {
  pCurrentDomain = nullptr;
  norq_rmf2v::RMRmcp rmcp("TestCGNoDomain", 1, nullptr, 0, 1);
  CommunicationGroupRccp c(kCommunicationGroupClass, RM_OBJECT_BASIC, &rmcp, nullptr);

  Listed all;
  c.enumerateResources(&all);
  EXPECT_TRUE(all.completed);
  EXPECT_FALSE(all.failed);
  EXPECT_EQ(all.handles, 0u);
  Listed some;
  char select[] = "Name == \"g1\"";
  c.enumerateSelectResources(&some, select);
  EXPECT_TRUE(some.completed) << "a selection in no domain is answered with an error";
  EXPECT_FALSE(some.failed);
  EXPECT_EQ(some.handles, 0u);

  Answers notified;
  rm_attribute_id_t ids[] = {0, 0};
  c.enablePersClassAttrsNotification(&notified, ids, 2);
  EXPECT_TRUE(notified.completed);
  EXPECT_EQ(notified.got, (std::vector<std::string>{"0=0"}));
}

}  // namespace
