// When a harvest runs: the exclusion count by domain size, a 64-node domain
// with one node missing from the daemon group harvesting only from its sixth
// timed run, no harvest outside an online domain even when forced, an
// unchanged listing that touches nothing, a re-evaluation request that makes
// one full pass, a forced pass that leaves its change for the next unforced
// one, and failures that keep the baseline.
#include "domainmgrd/netif/harvest_cycle.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "domainmgrd/netif/network_interface.h"
#include "tests/domainmgrd/netif/harvest_support.h"

namespace {

using namespace harvesttest;

TEST(HarvestAdmission, ExclusionCountByDomainSize) {
  struct Case {
    int nodes, count;
  } cases[] = {{1, 0}, {4, 0}, {13, 1}, {64, 5}, {127, 9}, {128, 10}, {500, 10}};
  for (const Case& c : cases) EXPECT_EQ(exclusionCount(c.nodes), c.count) << c.nodes << " nodes";
}

struct Fake {
  bool localMode = false;
  DomainHarvestState state{true, 4, 4, true};
  std::vector<KernelInterface> kernel{kif("eth0", "10.0.1.5")};
  bool listFails = false, domainFails = false;
  int lists = 0, localPasses = 0, domainPasses = 0;
  HarvestCycle::Seams seams() {
    HarvestCycle::Seams s;
    s.localMode = [this] { return localMode; };
    s.domainState = [this] { return state; };
    s.list = [this] {
      ++lists;
      if (listFails) throw std::runtime_error("ioctl");
      return kernel;
    };
    s.localPass = [this](const std::vector<KernelInterface>&, bool) { ++localPasses; };
    s.domainPass = [this](const std::vector<KernelInterface>&, const std::vector<KernelInterface>*) {
      ++domainPasses;
      if (domainFails) throw std::runtime_error("UpdateIPConfig");
    };
    return s;
  }
};

TEST(HarvestAdmission, EveryNodeUntilTheExclusionCountThenQuorum) {
  Fake f;
  f.state = {true, 64, 63, true};
  HarvestCycle c(f.seams());
  EXPECT_EQ(c.doHarvest(false), HarvestCycle::kNotAdmitted) << "the class's own first pass";
  for (int run = 1; run <= 5; ++run) {
    c.incHarvestCount();
    EXPECT_EQ(c.doHarvest(false), HarvestCycle::kNotAdmitted) << "timed run " << run;
  }
  c.incHarvestCount();
  EXPECT_EQ(c.doHarvest(false), HarvestCycle::kFullPass) << "timed run 6 needs only quorum";
  EXPECT_EQ(c.harvestCount(), kAdmittedHarvestCount);
  f.state.quorum = false;
  f.kernel.push_back(kif("eth1", "10.0.2.5"));
  EXPECT_EQ(c.doHarvest(false), HarvestCycle::kNotAdmitted) << "without quorum";

  Fake all;
  all.state = {true, 64, 64, false};
  HarvestCycle d(all.seams());
  EXPECT_EQ(d.doHarvest(false), HarvestCycle::kFullPass) << "every node in the group: admitted at once";
  EXPECT_EQ(d.harvestCount(), kAdmittedHarvestCount);
}

TEST(HarvestAdmission, NoHarvestOutsideAnOnlineDomainEvenForced) {
  Fake f;
  f.state.ready = false;  // not online, or the active version is changing
  HarvestCycle c(f.seams());
  EXPECT_EQ(c.doHarvest(false), HarvestCycle::kNotAdmitted);
  EXPECT_EQ(c.doHarvest(true), HarvestCycle::kNotAdmitted);
  EXPECT_EQ(f.lists, 0);
  f.state = {true, 4, 1, false};
  EXPECT_EQ(c.doHarvest(true), HarvestCycle::kLocalPassOnly) << "forced: the group and quorum are not asked";
}

TEST(HarvestChanges, UnchangedReEvaluatedForcedAndFailedPasses) {
  Fake f;
  HarvestCycle c(f.seams());
  EXPECT_EQ(c.baseline(), nullptr);
  EXPECT_EQ(c.doHarvest(false), HarvestCycle::kFullPass) << "no baseline yet: any interface is a change";
  ASSERT_NE(c.baseline(), nullptr);
  EXPECT_EQ(c.doHarvest(false), HarvestCycle::kUnchanged);
  EXPECT_EQ(f.localPasses, 1) << "an unchanged listing touches nothing";

  requestReEvaluateNeworkInterfaceOpStates();
  EXPECT_EQ(c.doHarvest(false), HarvestCycle::kFullPass) << "a re-evaluation runs the full pass";
  EXPECT_EQ(c.doHarvest(false), HarvestCycle::kUnchanged) << "once";

  f.kernel[0].flags = kIffUp;  // going down is a change
  EXPECT_EQ(c.doHarvest(true), HarvestCycle::kLocalPassOnly);
  EXPECT_EQ(f.domainPasses, 2) << "a forced pass sends nothing to the domain";
  EXPECT_EQ(c.doHarvest(false), HarvestCycle::kFullPass) << "the next unforced pass still sees the change";
  EXPECT_EQ(f.domainPasses, 3);

  f.kernel.push_back(kif("eth1", "10.0.2.5"));
  f.domainFails = true;
  requestReEvaluateNeworkInterfaceOpStates();
  EXPECT_EQ(c.doHarvest(false), HarvestCycle::kPassFailed);
  EXPECT_EQ(c.baseline()->size(), 1u) << "a failed pass keeps the baseline";
  f.domainFails = false;
  f.kernel.pop_back();
  EXPECT_EQ(c.doHarvest(false), HarvestCycle::kFullPass) << "the request the failed pass took is not lost";

  f.listFails = true;
  EXPECT_EQ(c.doHarvest(false), HarvestCycle::kListingFailed);
  EXPECT_EQ(c.baseline()->size(), 1u);

  Fake local;
  local.localMode = true;
  HarvestCycle l(local.seams());
  EXPECT_EQ(l.doHarvest(false), HarvestCycle::kLocalPassOnly);
  EXPECT_EQ(local.domainPasses, 0);
  EXPECT_EQ(l.doHarvest(false), HarvestCycle::kUnchanged);
}

// The approval of a change and the synchronisation action ask for the
// re-evaluation from their own threads while the offline or online sequence
// may be deleting or making the class: the request is a flag of the daemon,
// not of a class object, so it neither touches a class being deleted nor is
// lost when no class exists at that moment.
TEST(HarvestChanges, AReEvaluationAskedWithoutAClassIsTakenByTheNextPass) {
  Fake f;
  HarvestCycle c(f.seams());
  ASSERT_EQ(c.doHarvest(false), HarvestCycle::kFullPass);
  ASSERT_EQ(pNetworkInterfaceRccp.load(), nullptr);
  requestReEvaluateNeworkInterfaceOpStates();
  EXPECT_EQ(c.doHarvest(false), HarvestCycle::kFullPass);
  EXPECT_EQ(c.doHarvest(false), HarvestCycle::kUnchanged) << "taken once";
}

}  // namespace
