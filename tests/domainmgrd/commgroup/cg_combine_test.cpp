// Combining communication groups on request: who may do it (the online
// domain, its group leader, with quorum), that the lock pair is held around
// the change and the pending updates are cleared and the locks released on
// every path (a failed regeneration or proposal included), that nothing is
// proposed when nothing changed, and that the marker goes only after a try.
#include "domainmgrd/commgroup/cg_combine.h"

#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>

#include "platform/norq_rmf/rm_errors.h"
#include "tests/platform/kz_cu/temp_dir.h"

namespace {

using namespace dmg;

// Runs the combining functions against callbacks that answer from a Domain's switches and count
// their calls. A test sets the switches, makes the call, then compares the result and the counters
// with what that case should leave. The callbacks hold the Domain's address, so it must stay in
// place from seams() until the call ends. The lock pair counts as held while locked is greater
// than released.
struct Domain {
  bool current = true, leader = true, quorum = true, changes = true, regenFails = false;
  int proposeRc = 0;
  int locked = 0, released = 0, regenerated = 0, proposed = 0, cleared = 0;
  bool lockedWhileProposing = false, lockedWhileClearing = false;
  CombineSeams seams() {
    CombineSeams s;
    s.isCurrentDomain = [this] { return current; };
    s.lockPair = [this] {
      ++locked;
      // A shared_ptr runs its deleter even for a null pointer, so released goes up exactly when
      // the last copy of the lock is dropped.
      return std::shared_ptr<void>(nullptr, [this](void*) { ++released; });
    };
    s.isGroupLeader = [this] { return leader; };
    s.haveQuorum = [this] { return quorum; };
    s.regenerate = [this] {
      ++regenerated;
      if (regenFails) throw std::runtime_error("2632-057");
      return changes;
    };
    s.propose = [this] {
      ++proposed;
      // Sampled during the call, when a held pair gives 1 > 0; afterwards both counts are equal
      // again.
      lockedWhileProposing = locked > released;
      return proposeRc;
    };
    s.clearUpdates = [this] {
      ++cleared;
      lockedWhileClearing = locked > released;
    };
    return s;
  }
};

TEST(CombineCommGroups, OnlyTheLeaderWithQuorumChangesAndEveryPathCleansUp) {
  struct Case {
    const char* what;
    Domain d;
    // Not compared when raises is set, as no value is returned then.
    int result;
    bool raises;
    int proposals;
  } cases[] = {
      {"not the online domain", [] { Domain d; d.current = false; return d; }(), -1, false, 0},
      {"not the group leader", [] { Domain d; d.leader = false; return d; }(), -2, false, 0},
      {"no quorum", [] { Domain d; d.quorum = false; return d; }(), -3, false, 0},
      {"nothing changed", [] { Domain d; d.changes = false; return d; }(), 0, false, 0},
      {"changed and proposed", Domain{}, 0, false, 1},
      {"the proposal fails", [] { Domain d; d.proposeRc = 16; return d; }(), 0, true, 1},
      {"the regeneration fails", [] { Domain d; d.regenFails = true; return d; }(), 0, true, 0},
  };
  for (Case& c : cases) {
    // No case expects 99, so it cannot pass for a returned result.
    int rc = 99;
    bool raised = false;
    try {
      rc = doBestEffortToCombineCommGroups(c.d.seams());
    } catch (const norq_rmf::RMOperError&) {
      raised = true;
    } catch (const std::runtime_error&) {
      raised = true;
    }
    EXPECT_EQ(raised, c.raises) << c.what;
    if (!c.raises) {
      EXPECT_EQ(rc, c.result) << c.what;
    }
    EXPECT_EQ(c.d.proposed, c.proposals) << c.what;
    EXPECT_EQ(c.d.locked, c.d.released) << c.what << ": the lock pair was not released";
    // The refusals for leadership and quorum come with the pair taken: without a leader locked is
    // 1 and regenerated 0.
    EXPECT_EQ(c.d.locked, c.d.current ? 1 : 0) << c.what;
    bool worked = c.d.current && c.d.leader && c.d.quorum;
    EXPECT_EQ(c.d.regenerated, worked ? 1 : 0) << c.what;
    // A failed regeneration gives regenerated 1, proposed 0 and still cleared 1.
    EXPECT_EQ(c.d.cleared, worked ? 1 : 0) << c.what << ": pending updates left behind";
    if (c.d.proposed) {
      EXPECT_TRUE(c.d.lockedWhileProposing) << c.what;
    }
    if (c.d.cleared) {
      EXPECT_TRUE(c.d.lockedWhileClearing) << c.what << ": cleared after the locks were released";
    }
  }
}

TEST(CombineCommGroups, TheMarkerGoesOnlyAfterATry) {
  kz::test::TempDir dir;
  std::string marker = dir.file("try_combine_cgs");
  Domain d;
  EXPECT_EQ(combineCommGroupsIfRequested(d.seams(), marker), 1) << "no marker: nothing to do";
  EXPECT_EQ(d.locked, 0);
  // The temporary stream closes at the end of the statement, leaving an empty marker file for the
  // next call.
  std::ofstream(marker) << "";
  d.leader = false;
  EXPECT_EQ(combineCommGroupsIfRequested(d.seams(), marker), -2);
  EXPECT_TRUE(std::ifstream(marker).good()) << "the marker stays while this node does not lead";
  d.leader = true;
  // Finding nothing to change still counts as a try: the result is 0 and the marker goes.
  d.changes = false;
  EXPECT_EQ(combineCommGroupsIfRequested(d.seams(), marker), 0);
  EXPECT_FALSE(std::ifstream(marker).good());
}

}  // namespace
