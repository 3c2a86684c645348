// The rules of a change of the domain's active version and of the nodes'
// timed version reports: when a node must write its security node file, what
// the group subsystem is told at the end, when a domain has mixed versions,
// how soon a node looks again, and the leader's step that ends a migration:
// repeated until the end is committed, and a refused end raised to the
// caller (CompleteMigration answers it) as well as tried again.
#include <gtest/gtest.h>

#include <stdexcept>

#include "domainmgrd/peernode/node_info_update.h"
#include "domainmgrd/peerdomain/migration/version_migration.h"

namespace {

using namespace dmg;

TEST(VersionMigration, PreparationAndCompletionFollowTheVersions) {
  struct Case {
    norq_version_t active, next;
    bool secFile;
  } prep[] = {
      {norq_ver(2, 3, 0, 12), norq_ver(2, 3, 1, 0), true},
      {norq_ver(2, 3, 0, 5), norq_ver(2, 3, 0, 12), false},
      {norq_ver(2, 3, 1, 0), norq_ver(2, 4, 1, 0), false},  // the file is there already
      {norq_ver(2, 2, 1, 10), norq_ver(2, 4, 2, 0), true},
  };
  for (const Case& c : prep)
    EXPECT_EQ(secNodeFileNeededFor(c.active, c.next), c.secFile) << versionText(c.active) << " -> " << versionText(c.next);

  EXPECT_EQ(migrationCompleteRequest("2.3.4.0"), "complete 2.3.4.0");
  EXPECT_EQ(migrationCompleteRequest("2.3.0.10"), "complete 2.3.0.10");
  EXPECT_EQ(migrationCompleteRequest("2.3.0.9"), "");
  EXPECT_EQ(migrationCompleteRequest(""), "");
}

TEST(VersionMigration, MixedWhenANodeRunsAnotherVersion) {
  EXPECT_FALSE(mixedVersions("2.4.1.0", {"2.4.1.0", "", "2.4.1.0"}));  // a node without a version is skipped
  EXPECT_TRUE(mixedVersions("2.4.1.0", {"2.4.1.0", "2.4.2.0"}));
  // Texts are compared as they stand: the same version written otherwise differs.
  EXPECT_TRUE(mixedVersions("2.4.1.0", {"2.4.1"}));
  EXPECT_FALSE(mixedVersions("", {"2.4.2.0"}));
  EXPECT_FALSE(mixedVersions("2.4.1.0", {}));
}

TEST(NodeInfoPasses, TheNextPassComesAsSoonAsSomethingIsLeftToSend) {
  EXPECT_FALSE(leaderRechecksKeys(norq_ver(2, 4, 1, 0)));  // fix level 0
  EXPECT_TRUE(leaderRechecksKeys(norq_ver(2, 4, 1, 1)));
  EXPECT_FALSE(leaderRechecksKeys(norq_ver(2, 4, 0, 9)));
  EXPECT_TRUE(leaderRechecksKeys(norq_ver(3, 0, 0, 1)));
  struct Case {
    const char* what;
    bool quorum, version, key, rechecks;
    int sent;
    unsigned delay;
  } cases[] = {
      {"no quorum", false, false, false, false, 0, 30},
      {"a version left to record", true, true, false, false, 1, 30},
      {"a key for a rechecking leader", true, false, true, true, 1, 30},
      {"a rechecking leader, nothing new", true, false, false, true, 3, 300},
      {"a key that was not sent", true, false, true, false, 0, 30},
      {"a key that was sent", true, false, true, false, 1, 3600},
      {"nothing changed", true, false, false, false, 0, 3600},
  };
  for (const Case& c : cases)
    EXPECT_EQ(nodeInfoPassDelay(c.quorum, c.version, c.key, c.rechecks, c.sent), c.delay) << c.what;
}

TEST(MigrationEnd, RepeatedUntilCommittedAndARefusedEndIsRaisedAndTriedAgain) {
  struct Case {
    const char* what;
    bool applies, quorum, refused, committed;
    bool raises;
    std::vector<int> scheduled;
    int keyRetries;
  } cases[] = {
      {"not the leader, or nothing under way", false, true, false, false, false, {}, 0},
      {"no configuration quorum", true, false, false, false, false, {10}, 0},
      {"proposed and committed", true, true, false, true, false, {}, 1},
      {"proposed, not committed yet", true, true, false, false, false, {10}, 1},
      {"the proposal refused", true, true, true, false, true, {10}, 0},
  };
  for (const Case& c : cases) {
    int proposals = 0, keyRetries = 0;
    std::vector<int> scheduled;
    bool changing = true;
    MigrationEndSeams s;
    s.applies = [&] { return c.applies; };
    s.haveQuorum = [&] { return c.quorum; };
    s.proposeEnd = [&] {
      ++proposals;
      if (c.refused) throw std::runtime_error("send_message 16");
      if (c.committed) changing = false;
    };
    s.retryKeys = [&] { ++keyRetries; };
    s.stillChanging = [&] { return changing; };
    s.schedule = [&](int seconds) { scheduled.push_back(seconds); };
    bool raised = false;
    try {
      endMigrationStep(s);
    } catch (const std::runtime_error&) {
      raised = true;
    }
    EXPECT_EQ(raised, c.raises) << c.what;
    EXPECT_EQ(scheduled, c.scheduled) << c.what;
    EXPECT_EQ(proposals, c.applies && c.quorum ? 1 : 0) << c.what;
    EXPECT_EQ(keyRetries, c.keyRetries) << c.what;
  }
}

}  // namespace
