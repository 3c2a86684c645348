// Guards the domain information: the domain type, environment and switches
// from the environment, the active version (from the environment or the
// registry's "/ZEQ/PeerDomain/Resources" row of this cluster) and the code
// level it gives, including the versions whose level once did not exist,
// and the migration request.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "peergrpd/daemon/code_level.h"
#include "peergrpd/daemon/daemon_layer_hooks.h"
#include "peergrpd/daemon/domain_info.h"
#include "peergrpd/daemon/norq_version.h"
#include "peergrpd/runtime/exit_codes.h"
#include "peergrpd/runtime/trace_stream.h"
#include "platform/kz_sr/sr.h"
#include "runtime_test_support.h"
#include "tests/support/allocation_fault.h"

namespace {

// Cleared before each test, and between the cases of a table, because the environment belongs to
// the whole process and a setting left behind would change the next result. The registry and
// configuration directories are not listed, since SetUp always gives them new values.
const char* const kDomainVariables[] = {
    "HA_DOMAIN_TYPE",          "COHORT_ENVIRONMENT",    "COHORTD_MIXEDLEVEL",
    "KPD_ACTIVE_NORQ_VERSION", "COHORTD_CODELEVEL",     "COHORTD_DONT_DELEGATE_DOMAIN_CONTROL",
    "COHORTD_OMNISCIENT_OVERSEER", "COHORTD_ALLOW_MIXING", "COHORTD_NEW_FUNCTION",
    "COHORTD_ALLOW_SIMULATE_DEATH",
};

// Gives each test a temporary directory of its own with an empty registry and configuration, so a
// domain or a table exists only when the test calls joinCluster or writeResources.
class DomainEnv : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* v : kDomainVariables) ::unsetenv(v);
    ::setenv("KZ_SR_FS_HOME", (dir.path() + "/registry").c_str(), 1);
    ::setenv("KZ_CFG_DIR", (dir.path() + "/cfg").c_str(), 1);
    ::mkdir((dir.path() + "/registry").c_str(), 0700);
    ::mkdir((dir.path() + "/cfg").c_str(), 0700);
    // The trace mask is shared by the process, so it is put back to the default whatever an
    // earlier test left.
    _traceStream.SetGlobalTraceLevel(TraceLevel(kDefaultTraceMask));
  }

  // Adds to the environment without clearing it; a test that needs a clean start in the middle
  // unsets kDomainVariables first.
  void set(const std::vector<std::pair<const char*, const char*>>& vars) {
    for (auto& [k, v] : vars) ::setenv(k, v, 1);
  }

  // This node is in domain `name`.
  void joinCluster(const std::string& name) {
    // The name is found in two steps: current_cluster holds the ID and clusters maps that ID to a
    // name, so both files have to use the same ID. The unnamed streams close at the end of their
    // statements, so the files are complete before anything reads them.
    std::ofstream(dir.path() + "/cfg/current_cluster") << "ID1\n";
    std::ofstream(dir.path() + "/cfg/clusters") << "ID1 " << name << "\n";
  }

  // The domain manager's table, with one row per (name, version).
  void writeResources(const std::vector<std::pair<std::string, std::string>>& rows,
                      kz_data_type_t versionType = KZ_CHAR_PTR) {
    sr_opaque_handle_t tree = 0, table = 0;
    ASSERT_EQ(sr_open_tree_1(&tree, 0, 0, 0), 0);
    // The registry directory is mounted at /T, so what is created here as
    // /T/ZEQ/PeerDomain/Resources is the table /ZEQ/PeerDomain/Resources to a reader whose
    // KZ_SR_FS_HOME is that directory.
    ASSERT_EQ(sr_mount_local_tree_1(tree, "/T", (dir.path() + "/registry").c_str(), SR_MOUNT_READ_WRITE), 0);
    sr_column_struct_t cols[3] = {};
    cols[0].name = const_cast<char*>("Name");
    cols[0].data_type = KZ_CHAR_PTR;
    // Name is the key, so the rows passed in need different names.
    cols[0].qualifier = SR_PRIMARY_KEY;
    cols[1].name = const_cast<char*>("NORQActiveVersion");
    cols[1].data_type = versionType;
    cols[2].name = const_cast<char*>("MixedVersions");
    cols[2].data_type = KZ_UINT32;
    ASSERT_EQ(sr_create_table_1(tree, "/T/ZEQ/PeerDomain/Resources", cols, 3, SR_MODE_WRITE, &table), 0);
    for (auto& [name, version] : rows) {
      kz_value_t n{}, v{}, m{};
      n.ptr_char = const_cast<char*>(name.c_str());
      // With another column type the version text is ignored and the value stays zero; such a
      // table serves to show that the type is checked, not the value.
      if (versionType == KZ_CHAR_PTR) v.ptr_char = const_cast<char*>(version.c_str());
      // A fixed 1, which the registry test expects back as its mixed flag.
      m.val_uint32 = 1;
      const char* names[3] = {"Name", "NORQActiveVersion", "MixedVersions"};
      const kz_value_t* values[3] = {&n, &v, &m};
      ASSERT_EQ(sr_add_row_1(table, names, values, 3), 0);
    }
    // The table is closed before the tree it belongs to, and both before the code under test opens
    // the registry for itself.
    sr_close_table_1(table);
    sr_close_tree_1(tree);
  }

  rt_test::TempDir dir;
};

TEST(NorqVersion, PackingAndLevels) {
  // The four numbers take one byte each, the first one highest, and a number left out counts as 0:
  // 2.3.1 becomes 02 03 01 00.
  EXPECT_EQ(cvtNORQVerStringToNumeric("2.3.1"), 0x02030100u);
  EXPECT_EQ(cvtNORQVerStringToNumeric("2.3.0.9"), 0x02030009u);
  // 300 - 256 = 44, which is 0x2C in the top byte.
  EXPECT_EQ(cvtNORQVerStringToNumeric("300.1.2.3"), 0x2C010203u) << "each number modulo 256";
  EXPECT_EQ(cvtNORQVerStringToNumeric("text"), 0u);
  EXPECT_EQ(cvtNORQVerStringToNumeric(nullptr), 0u);

  struct Case {
    const char* version;
    int level;
  } cases[] = {
      {"0.0.0.0", 10},  {"2.2.1.9", 10},  {"2.2.5.0", 10},  {"2.3.0.9", 10},  {"2.3.0.10", 11},
      {"2.3.1.0", 12},  {"2.3.2.7", 13},  {"2.3.3.0", 14},  {"2.3.4.255", 14}, {"2.3.5.0", 15},
      // Once level 16, which no daemon speaks: the daemon stopped at these versions.
      {"2.3.6.0", 15},  {"2.3.6.255", 15}, {"2.4.2.0", 15}, {"2.4.2.9", 15},
      {"2.3.7.0", 15},  {"2.4.0.3", 14},  {"2.4.1.0", 15},  {"2.4.3.0", 15},  {"9.0.0.0", 15},
  };
  for (const Case& c : cases) {
    CodeLevel::ECodeLevel level = convertNORQVerToGSVer(cvtNORQVerStringToNumeric(c.version));
    EXPECT_EQ(static_cast<int>(level), c.level) << "version " << c.version;
    // Checked apart from the expected number because setting a level that is not valid stops the
    // daemon.
    EXPECT_TRUE(CodeLevel::ValidLevel(level)) << "version " << c.version;
  }
}

TEST_F(DomainEnv, PeerDomainFromTheEnvironmentVersion) {
  set({{"HA_DOMAIN_TYPE", "CLUSTER"}, {"KPD_ACTIVE_NORQ_VERSION", "2.3.1.0"}});
  DomainInfo info;
  // SetDomain fills the object and also sets the global gCodeLevel, which is why the checks below
  // look at both.
  ASSERT_TRUE(info.SetDomain());
  EXPECT_TRUE(info.IsPeerDomainEnv());
  EXPECT_EQ(info.get_norq_version(), 0x02030100u);
  EXPECT_EQ(gCodeLevel.GetCodeLevel(), 12);
  EXPECT_TRUE(info.IsDomainMergeDelegated());
  EXPECT_TRUE(info.IsHostMbrshipBarrierSupported());

  ::setenv("KPD_ACTIVE_NORQ_VERSION", "2.3.0.9", 1);
  // A new object reads the changed environment. The global level goes down from 12 to 10 here, so
  // SetDomain replaces the level and does not merely raise it.
  DomainInfo old;
  ASSERT_TRUE(old.SetDomain());
  EXPECT_EQ(gCodeLevel.GetCodeLevel(), 10);
  EXPECT_FALSE(old.IsDomainMergeDelegated()) << "2.3.0.9 is not above 2.3.0.9";
  EXPECT_FALSE(old.IsHostMbrshipBarrierSupported());

  ::setenv("KPD_ACTIVE_NORQ_VERSION", "2.4.2.0", 1);
  ::setenv("COHORTD_DONT_DELEGATE_DOMAIN_CONTROL", "1", 1);
  // The version alone would allow delegation, so the switch is what turns it off. The membership
  // barrier does not depend on that switch and stays supported.
  DomainInfo newest;
  ASSERT_TRUE(newest.SetDomain()) << "a version whose level once did not exist stopped the daemon";
  EXPECT_EQ(gCodeLevel.GetCodeLevel(), 15);
  EXPECT_FALSE(newest.IsDomainMergeDelegated()) << "delegation was switched off";
  EXPECT_TRUE(newest.IsHostMbrshipBarrierSupported());
}

TEST_F(DomainEnv, TypesEnvironmentsAndSwitches) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> vars;
    bool ok;
    // For type, 1 is FELK, 2 is TELVOX and 3 is neither; for env, 1 is the domain manager, 2 is
    // KAPT and 3 is neither.
    int type, env, level;
    bool omniscient, mixed, mixing, safe, simDeath;
  } cases[] = {
      {"TELVOX", {{"HA_DOMAIN_TYPE", "TELVO"}}, true, 2, 1, 15, false, true, true, true, true},
      {"KAPT cluster ignores the versions",
       {{"HA_DOMAIN_TYPE", "CLUSTERS"}, {"COHORT_ENVIRONMENT", "KAPT"}, {"KPD_ACTIVE_NORQ_VERSION", "2.3.1.0"},
        {"COHORTD_CODELEVEL", "NORQ-2.2"}},
       true, 3, 2, 8, true, true, true, true, true},
      {"scaffold, level 15 without a setting", {{"HA_DOMAIN_TYPE", "TEST"}, {"COHORT_ENVIRONMENT", "SCAFFOLD"}},
       true, 1, 3, 15, true, true, true, true, true},
      {"unknown environment is the domain manager's",
       {{"HA_DOMAIN_TYPE", "FELK"}, {"COHORT_ENVIRONMENT", "ELSEWHERE"}}, true, 1, 1, 15, true, true, true, true, true},
      {"switches",
       {{"HA_DOMAIN_TYPE", "FELK"}, {"COHORTD_MIXEDLEVEL", "no"}, {"COHORTD_OMNISCIENT_OVERSEER", "no"},
        {"COHORTD_ALLOW_MIXING", "no"}, {"COHORTD_NEW_FUNCTION", "unsafe"}, {"COHORTD_ALLOW_SIMULATE_DEATH", "0"}},
       true, 1, 1, 15, false, false, false, false, false},
      {"unknown mixed level counts as yes", {{"HA_DOMAIN_TYPE", "FELK"}, {"COHORTD_MIXEDLEVEL", "perhaps"}},
       true, 1, 1, 15, true, true, true, true, true},
      {"no domain type", {}, false, 1, 1, 15, true, false, true, true, true},
      {"unknown domain type", {{"HA_DOMAIN_TYPE", "MAINFRAME"}}, false, 1, 1, 15, true, false, true, true, true},
      {"unknown mixing switch", {{"HA_DOMAIN_TYPE", "FELK"}, {"COHORTD_ALLOW_MIXING", "maybe"}}, false, 1, 1, 15,
       true, true, true, true, true},
      {"unknown overseer switch", {{"HA_DOMAIN_TYPE", "FELK"}, {"COHORTD_OMNISCIENT_OVERSEER", "1"}}, false, 1, 1,
       15, true, true, true, true, true},
      {"unknown safety switch", {{"HA_DOMAIN_TYPE", "FELK"}, {"COHORTD_NEW_FUNCTION", "risky"}}, false, 1, 1, 15,
       true, true, true, true, true},
      {"unknown death switch", {{"HA_DOMAIN_TYPE", "FELK"}, {"COHORTD_ALLOW_SIMULATE_DEATH", "y"}}, false, 1, 1,
       15, true, true, true, true, true},
  };
  for (const Case& c : cases) {
    for (const char* v : kDomainVariables) ::unsetenv(v);
    set(c.vars);
    DomainInfo info;
    EXPECT_EQ(static_cast<bool>(info.SetDomain()), c.ok) << c.name;
    // True after a failed SetDomain as well, so IsInited tells that detection has run, not that it
    // succeeded.
    EXPECT_TRUE(info.IsInited()) << c.name;
    // After a failure only the result and IsInited are checked; the remaining columns of such a
    // row are never compared.
    if (!c.ok) continue;
    EXPECT_EQ(info.IsDomainFELK() ? 1 : info.IsDomainTELVOX() ? 2 : 3, c.type) << c.name;
    EXPECT_EQ(info.IsDomainMgrEnv() ? 1 : info.IsKAPTEnv() ? 2 : 3, c.env) << c.name;
    // gCodeLevel outlives the case. The scaffold row expects 15 right after the KAPT row left 8,
    // so SetDomain has to set the level even when no variable names one.
    EXPECT_EQ(gCodeLevel.GetCodeLevel(), c.level) << c.name;
    EXPECT_EQ(info.DoesDomainHaveOmniscientOverseer(), c.omniscient) << c.name;
    EXPECT_EQ(info.IsDomainMixed(), c.mixed) << c.name;
    EXPECT_EQ(info.DoesDomainAllowMixing(), c.mixing) << c.name;
    EXPECT_EQ(info.IsDomainSafe(), c.safe) << c.name;
    EXPECT_EQ(info.DoesDomainAllowSimDeath(), c.simDeath) << c.name;
  }
}

TEST_F(DomainEnv, ActiveVersionFromTheRegistryRowOfThisCluster) {
  joinCluster("blue");
  // The row of the other cluster comes first, so a reader that took the first row without
  // comparing names would return 2.3.0.1.
  writeResources({{"red", "2.3.0.1"}, {"blue", "2.3.2.4"}});
  unsigned int version = 0;
  int mixed = 0;
  EXPECT_EQ(obtainKPDVersionFromRegistry(&version, &mixed), 0);
  EXPECT_EQ(version, 0x02030204u);
  EXPECT_EQ(mixed, 1);

  set({{"HA_DOMAIN_TYPE", "CLUSTER"}});
  DomainInfo info;
  ASSERT_TRUE(info.SetDomain());
  EXPECT_EQ(info.get_norq_version(), 0x02030204u);
  EXPECT_EQ(gCodeLevel.GetCodeLevel(), 13);
}

// A row that cannot be read does not end the search for this cluster's row;
// when the last row is the one that cannot be read, its failure is the result.
TEST_F(DomainEnv, AnUnreadableRowDoesNotHideTheClusterRowAfterIt) {
  joinCluster("blue");
  // Reading a row allocates its name; this one's name alone has this length.
  const std::string unreadable(37, 'u');
  // The name and its closing zero make 38 bytes, the size by which the fault below picks out this
  // row's name.
  const std::size_t nameBytes = unreadable.size() + 1;
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> rows;
    bool found;
    unsigned int version;
  } cases[] = {
      {"the unreadable row first", {{unreadable, "2.3.0.1"}, {"blue", "2.3.2.4"}}, true, 0x02030204u},
      {"the unreadable row last", {{"red", "2.3.0.1"}, {unreadable, "2.3.2.4"}}, false, 0},
  };
  for (const Case& c : cases) {
    // Removes the table of the previous case so that writeResources creates it anew; in the file
    // name the commas stand where the table's path has slashes.
    std::remove((dir.path() + "/registry/ZEQ,PeerDomain,Resources").c_str());
    writeResources(c.rows);
    unsigned int version = 0;
    int mixed = 0;
    // Armed only after the table is written, so that the failing allocation falls into the search
    // and not into the set-up.
    alloc_fault::arm("value_from_cell", nameBytes, alloc_fault::Call::kMalloc);
    int rc = obtainKPDVersionFromRegistry(&version, &mixed);
    int failed = alloc_fault::failures();
    // Disarmed before the first ASSERT, which may leave the test and would otherwise leave the
    // fault armed for the tests after it.
    alloc_fault::disarm();
    // Without this check the case with the unreadable row first would also pass when no read had
    // failed at all.
    ASSERT_EQ(failed, 1) << c.what << ": the row read did not fail";
    // -1 is the result when no row belongs to this cluster, so a failed read of the last row has
    // to give something that is neither 0 nor -1.
    if (c.found)
      EXPECT_EQ(rc, 0) << c.what << ": the search stopped at the row it could not read";
    else
      EXPECT_TRUE(rc != 0 && rc != -1) << c.what << ": the last row's failed read was not the result (" << rc << ")";
    // When nothing is found, the caller's version keeps the 0 it started with.
    EXPECT_EQ(version, c.version) << c.what;
  }
}

// Unlike an unknown domain type, for which SetDomain returns false, a missing active version ends
// the process, so the cases run in a child.
TEST_F(DomainEnv, RegistryFailuresStopStartUp) {
  struct Case {
    const char* name;
    bool table;
    const char* row;
    kz_data_type_t versionType;
    const char* traced;
  } cases[] = {
      {"no table", false, nullptr, KZ_CHAR_PTR, "No /ZEQ/PeerDomain/Resources table found"},
      {"no row for this cluster", true, "green", KZ_CHAR_PTR, "RC=-1"},
      {"version column of another type", true, "blue", KZ_UINT32, "wrong type"},
  };
  for (const Case& c : cases) {
    // An empty directory, used as the registry by the case without a table; the cases with a table
    // switch back to the fixture's registry, where writeResources puts it.
    rt_test::TempDir reg;
    ::setenv("KZ_SR_FS_HOME", reg.path().c_str(), 1);
    joinCluster("blue");
    if (c.table) {
      ::setenv("KZ_SR_FS_HOME", (dir.path() + "/registry").c_str(), 1);
      // The previous case may have left its table here, with another row or column type.
      std::remove((dir.path() + "/registry/ZEQ,PeerDomain,Resources").c_str());
      writeResources({{c.row, "2.4.1.0"}}, c.versionType);
    }
    set({{"HA_DOMAIN_TYPE", "CLUSTER"}});
    rt_test::LogDir logs;
    // The child inherits the environment prepared above. Its result of 0 would mean that SetDomain
    // came back.
    int st = rt_test::RunInChild([] {
      DomainInfo info;
      info.SetDomain();
      return 0;
    });
    ASSERT_TRUE(WIFEXITED(st)) << c.name;
    // Domain detection failed: the exit code of a daemon started with the wrong settings.
    EXPECT_EQ(WEXITSTATUS(st), kExitOnBadArgs) << c.name << ": start-up went on without an active version";
    std::string text = logs.ShortText();
    EXPECT_NE(text.find(c.traced), std::string::npos) << c.name << ":\n" << text;
    // This general line is expected in addition to the one that names the cause.
    EXPECT_NE(text.find("Error while accessing /ZEQ/PeerDomain/Resources"), std::string::npos) << c.name;
  }
}

// A global because the hook below is a lambda without captures; it counts how often the clients
// were told.
int gTold = 0;

TEST_F(DomainEnv, MigrationRequests) {
  MutableDaemonLayerHooks().tellNORQActiveVersionToAllSupplicants = [] { ++gTold; };
  auto migrate = [](DomainInfo& info, const char* text) {
    // The length includes the closing zero, and a null text goes with length 0.
    return info.MigrationStatus(0, text, text ? static_cast<int>(std::strlen(text)) + 1 : 0);
  };

  set({{"HA_DOMAIN_TYPE", "FELK"}, {"COHORTD_MIXEDLEVEL", "no"}, {"COHORTD_ALLOW_MIXING", "no"}});
  // Starts with mixing off and the domain not mixed, so that "begin" has something to switch on
  // and "done" is not held up by back-level daemons.
  DomainInfo felk;
  ASSERT_TRUE(felk.SetDomain());
  EXPECT_EQ(migrate(felk, "begin"), nullptr);
  EXPECT_TRUE(felk.DoesDomainAllowMixing()) << "begin allows mixing";
  EXPECT_STREQ(migrate(felk, "sideways"), "Unknown migration flag given.\n");
  // Begins with the same letter as "done" but is far longer than any known word; it has to be
  // refused as unknown like a short one.
  std::string longWord(200, 'd');
  EXPECT_STREQ(migrate(felk, longWord.c_str()), "Unknown migration flag given.\n");
  // 14 differs from the 15 that SetDomain gave gCodeLevel, so the check after "done" shows which
  // level was taken.
  gkTrueDaemonLevel.SetCodeLevel(static_cast<CodeLevel::ECodeLevel>(14), 0, "t");
  EXPECT_EQ(migrate(felk, "done"), nullptr);
  EXPECT_EQ(gCodeLevel.GetCodeLevel(), 14) << "done takes the daemon's own level";
  EXPECT_FALSE(felk.DoesDomainAllowMixing());
  EXPECT_FALSE(felk.IsDomainMixed());

  // Still mixed with an omniscient overseer: nothing changes.
  felk.SetDomainMix(true);
  // 9 is neither the daemon's own level nor the current one, so finding it again proves that the
  // refused request left the level alone. The request has no text, and the answer shows that this
  // counts as "done".
  gCodeLevel.SetCodeLevel(static_cast<CodeLevel::ECodeLevel>(9), 0, "t");
  EXPECT_STREQ(migrate(felk, nullptr), "Migration done, but back-level daemons still in domain.\n");
  EXPECT_EQ(gCodeLevel.GetCodeLevel(), 9);
  EXPECT_EQ(gTold, 0);

  // A peer domain takes the new version and tells the clients.
  for (const char* v : kDomainVariables) ::unsetenv(v);
  set({{"HA_DOMAIN_TYPE", "CLUSTER"}, {"KPD_ACTIVE_NORQ_VERSION", "2.3.0.5"}});
  // The variables were cleared first, so the mixing settings of the FELK part do not reach this
  // domain.
  DomainInfo peer;
  ASSERT_TRUE(peer.SetDomain());
  EXPECT_EQ(gCodeLevel.GetCodeLevel(), 10);
  EXPECT_EQ(migrate(peer, "complete 2.3.2.0"), nullptr);
  EXPECT_EQ(peer.get_norq_version(), 0x02030200u);
  EXPECT_EQ(gCodeLevel.GetCodeLevel(), 13);
  EXPECT_EQ(gTold, 1);
  // No version text and no registry: the version and its level stay.
  EXPECT_EQ(migrate(peer, "complete"), nullptr);
  EXPECT_EQ(peer.get_norq_version(), 0x02030200u);
  EXPECT_EQ(gCodeLevel.GetCodeLevel(), 13) << "a failed registry read dropped the domain's level";
  // Still 1: without a new version the clients are not told again.
  EXPECT_EQ(gTold, 1);
}

}  // namespace
