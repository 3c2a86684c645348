// Guards the dead man switch library: named timers (the reserved "shutdown" one
// included), arming that keeps a watchdog device alive and a disarm that stops it
// with the magic close, module limits, the loading and unloading of watchdog kernel
// modules (through scripts standing in for insmod, rmmod and modinfo, with private
// copies of the kernel's module lists), the status text, and drill mode, which ends
// the process instead of the machine. The device is a plain file: no real watchdog.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/deadman/vizad.h"
#include "tests/platform/kz_cu/temp_dir.h"

namespace {

// Cleared before and after each test, so that one test's commands and kernel lists cannot steer
// the next. The device and drill settings are absent because SetUp sets both anew every time.
const char* kModuleSettings[] = {"VIZAD_INSMOD", "VIZAD_RMMOD", "VIZAD_MODINFO", "VIZAD_PROC_MISC",
                                 "VIZAD_PROC_MODULES", "VIZAD_MODULE_DIR"};

// The device and drill settings must be in place before vizad_init. A test that changes a setting
// later calls vizad_init again before it relies on the new value; that call also forgets the
// timers opened so far, so their names can be opened again.
class VizadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    dir_.write("watchdog", "");
    ::setenv("VIZAD_DEVICE", dir_.file("watchdog").c_str(), 1);
    ::setenv("VIZAD_DRILL", "1", 1);
    for (const char* s : kModuleSettings) ::unsetenv(s);
    ASSERT_EQ(vizad_init(), 0);
  }
  void TearDown() override {
    for (const char* s : kModuleSettings) ::unsetenv(s);
  }
  std::string status() {
    char buf[4096];
    vizad_status(buf, sizeof buf);
    return buf;
  }
  kz::test::TempDir dir_;
};

// Ids above 0 belong to named timers, 0 to the reserved one. A name is taken from its open until
// its close, and the id is dead after the close, so a second close fails.
TEST_F(VizadTest, TimersOpenByNameOnce) {
  int id = vizad_open("TELVO");
  EXPECT_GT(id, 0);
  EXPECT_EQ(vizad_open("TELVO"), -1) << "a second open of an open timer must fail";
  EXPECT_EQ(vizad_open("shutdown"), 0) << "the reserved timer keeps id 0";
  EXPECT_EQ(vizad_unarm(id), -1) << "a timer that is not armed cannot be disarmed";
  EXPECT_EQ(vizad_close(id), 0);
  EXPECT_EQ(vizad_close(id), -1);
  EXPECT_GT(vizad_open("TELVO"), 0) << "a closed name can be opened again";
  // Twenty more names are meant to fill the timer table. Some of these opens may fail, so their
  // results are ignored; only the open after the loop has to be refused.
  for (int i = 0; i < 20; ++i) vizad_open(("t" + std::to_string(i)).c_str());
  EXPECT_EQ(vizad_open("one-too-many"), -1);
}

TEST_F(VizadTest, ArmKeepsDeviceAliveAndDisarmWritesMagicClose) {
  int id = vizad_open("CLUSTER");
  ASSERT_GT(id, 0);
  // Taking the watchdog into use probes it and leaves it stopped.
  EXPECT_EQ(dir_.read("watchdog"), "V");
  EXPECT_EQ(vizad_arm(id, 8000), id);
  EXPECT_EQ(vizad_arm(id, 8000), id);
  // (The plain file is written from its start again at each open of the device.)
  EXPECT_EQ(dir_.read("watchdog"), std::string(2, '\0'))
      << "each arm of a device without ioctls writes one keep-alive byte";
  EXPECT_EQ(vizad_unarm(id), 0);
  // The arms and the disarm write through the same open device, so the 'V' lands behind the two
  // keep-alive bytes instead of replacing them.
  EXPECT_EQ(dir_.read("watchdog"), std::string(2, '\0') + "V") << "a disarm must stop the watchdog with 'V'";
  std::string s = status();
  EXPECT_NE(s.find("num_arm=2, num_unarm=1"), std::string::npos) << s;
  EXPECT_NE(s.find("name=CLUSTER, expiration_ms=8000"), std::string::npos) << s;
  EXPECT_NE(s.find("is_drill=1, module=softdog"), std::string::npos) << s;
  EXPECT_NE(s.find("GETSUPPORT_ok=0, SETTIMEOUT_ok=0, KEEPALIVE_ok=0"), std::string::npos)
      << "a plain file answers no watchdog ioctl:\n" << s;
  // The history prints seconds with three decimals: the 8000 ms given to vizad_arm appear as
  // 8.000.
  EXPECT_NE(s.find("       8.000\n"), std::string::npos) << "the arm history shows the expiration:\n" << s;
}

// An expiration outside the module's limits is moved to the nearest one and the arm still
// succeeds. With i810-tco, 1000 ms becomes 1.800 s and 40000 ms becomes 37.800 s, which are 3 and
// 63 of its 600 ms units.
TEST_F(VizadTest, ModuleLimitsClampExpiration) {
  char previous[32];
  EXPECT_EQ(vizad_change_module(nullptr, previous, 0), 0);
  EXPECT_STREQ(previous, "NULL") << "before the first open no module is in use";
  EXPECT_EQ(vizad_change_module("i810-tco", previous, 0), 0);
  // A refused name leaves the earlier choice in force: the limits checked below are still those of
  // i810-tco.
  EXPECT_EQ(vizad_change_module("no-such-watchdog", nullptr, 0), -1);
  int id = vizad_open("FELK");
  ASSERT_GT(id, 0);
  ASSERT_EQ(vizad_arm(id, 1000), id);
  EXPECT_NE(status().find("       1.800\n"), std::string::npos) << "i810-tco cannot go below 1800 ms:\n" << status();
  ASSERT_EQ(vizad_arm(id, 40000), id);
  EXPECT_NE(status().find("      37.800\n"), std::string::npos) << status();
  // Both calls must answer 2, so the 5 passed first does not come back from the second call.
  EXPECT_EQ(vizad_log_level(5), 2);
  EXPECT_EQ(vizad_log_level(-1), 2);
}

TEST_F(VizadTest, MissingDeviceFailsTheArmNotTheProcess) {
  ::setenv("VIZAD_DEVICE", dir_.file("no-such-device").c_str(), 1);
  ASSERT_EQ(vizad_init(), 0);
  EXPECT_FALSE(std::filesystem::exists(dir_.file("no-such-device")))
      << "a device named by the setting is never created";
  // The open succeeds although there is no device; the caller learns of the missing watchdog only
  // from the arm, which returns -1.
  int id = vizad_open("TELVO");
  ASSERT_GT(id, 0);
  EXPECT_EQ(vizad_arm(id, 8000), -1);
}

TEST_F(VizadTest, DrillShutdownEndsTheProcessWithZero) {
  int id = vizad_open("TELVO");
  ASSERT_EQ(vizad_arm(id, 8000), id);
  // The fork comes after the arm, so the child inherits an armed timer and the open device. Its
  // exit status and the byte it writes to the shared file are what the parent checks.
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  // The child depends on this call not returning: past this line it would run the parent's checks
  // itself.
  if (pid == 0) vizad_shutdown(1, 1);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "drill mode must exit, not take the machine down";
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(dir_.read("watchdog").back(), 'V') << "the drill disarms the armed timer first";
}

// The tests' settings name files and programs by absolute path; another value is
// said and ends the start.
TEST_F(VizadTest, ASettingThatIsNoAbsolutePathEndsTheStart) {
  for (const char* name : {"VIZAD_DEVICE", "VIZAD_INSMOD", "VIZAD_MODULE_DIR"}) {
    // The statement runs in a child process, so the bad value never reaches this process and each
    // round tests one bad setting alone. If vizad_init returned, the child would leave with 0 and
    // not the expected 1.
    EXPECT_EXIT(
        {
          ::setenv(name, "relative/path", 1);
          (void)vizad_init();
          std::_Exit(0);
        },
        ::testing::ExitedWithCode(1), std::string(name) + "=relative/path: must be an absolute path")
        << name;
  }
}

TEST(VizadVersion, KernelReleaseNumbers) {
  utsname u{};
  ASSERT_EQ(uname(&u), 0);
  int major = -1, minor = -1, patch = -1;
  // Linux release texts have at most 64 characters, so 65 bytes hold even a rest as long as the
  // whole text, with its NUL.
  char extra[65];
  int v = get_linux_version(&major, &minor, &patch, extra);
  EXPECT_GE(major, 2) << u.release;
  // One byte each for minor and patch: 5.15.3 would give 327680 + 3840 + 3 = 331523.
  EXPECT_EQ(v, major * 65536 + minor * 256 + patch);
  EXPECT_EQ(std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch) + extra,
            std::string(u.release))
      << "the numbers and the rest make up the release text";
}

// The module commands are scripts that record their arguments; the kernel's lists
// are files of the test.
class VizadModules : public VizadTest {
 protected:
  // The base SetUp clears the module settings, so it has to run before they are set here.
  // vizad_init then runs a second time to start with the scripts and lists in place.
  void SetUp() override {
    VizadTest::SetUp();
    utsname u{};
    ASSERT_EQ(uname(&u), 0);
    // The module files stay empty, since the scripts never open them; only their paths count. They
    // sit under the running kernel's release, as in a real module tree.
    dir_.write("modules/" + std::string(u.release) + "/kernel/drivers/char/watchdog/i810-tco.ko", "");
    dir_.write("modules/" + std::string(u.release) + "/kernel/drivers/char/watchdog/softdog.ko", "");
    ko_ = dir_.file("modules/" + std::string(u.release) + "/kernel/drivers/char/watchdog/");
    // While the file insmod.fail exists, a load by bare name exits 1 but a load by absolute path
    // still succeeds. Each attempt is recorded first, so failed ones show up in calls() too.
    script("insmod", "echo \"insmod $*\" >> " + dir_.file("calls") +
                         "\n[ -f " + dir_.file("insmod.fail") + " ] && case \"$1\" in /*) ;; *) exit 1;; esac\nexit 0");
    script("rmmod", "echo \"rmmod $*\" >> " + dir_.file("calls") + "\nexit 0");
    // The same answer is given for every module. Its nowayout line is why the expected loads carry
    // nowayout=0.
    script("modinfo", "echo \"nowayout:Watchdog cannot be stopped once started\"\necho \"soft_margin:timeout\"");
    // Neither list mentions a watchdog, so the tests start with none registered and none loaded.
    dir_.write("misc", " 63 vga_arbiter\n");
    dir_.write("proc_modules", "e1000 100 0 - Live 0x0\n");
    ::setenv("VIZAD_INSMOD", dir_.file("insmod").c_str(), 1);
    ::setenv("VIZAD_RMMOD", dir_.file("rmmod").c_str(), 1);
    ::setenv("VIZAD_MODINFO", dir_.file("modinfo").c_str(), 1);
    ::setenv("VIZAD_PROC_MISC", dir_.file("misc").c_str(), 1);
    ::setenv("VIZAD_PROC_MODULES", dir_.file("proc_modules").c_str(), 1);
    ::setenv("VIZAD_MODULE_DIR", dir_.file("modules").c_str(), 1);
    ASSERT_EQ(vizad_init(), 0);
  }
  void script(const std::string& name, const std::string& body) {
    dir_.write(name, "#!/bin/sh\n" + body + "\n");
    ::chmod(dir_.file(name).c_str(), 0755);
  }
  // Reads as an empty text as long as no command has run.
  std::string calls() { return dir_.read("calls"); }
  std::string ko_;
};

TEST_F(VizadModules, LoadPassesTheTimeoutInTheModulesUnitAndReloadsOutsideItsRange) {
  // Choosing the module loads it at once, for 8000 ms, before any timer is open.
  ASSERT_EQ(vizad_change_module("i810-tco", nullptr, 0), 0);
  EXPECT_EQ(calls(), "insmod i810-tco i810_margin=14 nowayout=0\n")
      << "8000 ms in 600 ms units is 14; a module with nowayout is loaded with it off";
  int id = vizad_open("CLUSTER");
  ASSERT_GT(id, 0);
  // The plain-file device cannot set its timeout: 7801..8400 ms is what the load gave.
  ASSERT_EQ(vizad_arm(id, 8000), id);
  ASSERT_EQ(vizad_arm(id, 8400), id);
  EXPECT_EQ(calls(), "insmod i810-tco i810_margin=14 nowayout=0\n") << "arms inside the range reload nothing";
  // 9000 ms is exactly 15 units of 600 ms and lies above the 8400 ms that 14 units cover. The
  // margin is a load parameter, so the module must be unloaded before it can be loaded with 15.
  ASSERT_EQ(vizad_arm(id, 9000), id);
  EXPECT_EQ(calls(),
            "insmod i810-tco i810_margin=14 nowayout=0\nrmmod i810-tco\ninsmod i810-tco i810_margin=15 nowayout=0\n")
      << "a timeout outside the range needs the module loaded again";
  EXPECT_NE(status().find("module=i810-tco"), std::string::npos) << status();
}

// A device that cannot set its timeout changes it only by a reload of its module.
// When that reload fails the switch must stay engaged: the device is opened again and
// kept alive, the module still counts as loaded, and the next arm tries again.
TEST_F(VizadModules, AFailedReloadKeepsTheWatchdogAlive) {
  // A reload tries the bare name first and then the file's full path; both lines appear because
  // the failing insmod script refuses either form.
  const std::string load = "insmod i810-tco i810_margin=15 nowayout=0\ninsmod " + ko_ +
                           "i810-tco.ko i810_margin=15 nowayout=0\n";
  struct {
    const char* what;
    std::vector<std::string> failing;  // the commands that fail
    std::string calls;                 // what the reload ran
  } rows[] = {
      {"the module is busy", {"rmmod", "insmod"}, "rmmod i810-tco\n" + load},
      {"the load fails", {"insmod"}, "rmmod i810-tco\n" + load},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // Each row starts afresh, which also lets it open CLUSTER again.
    ASSERT_EQ(vizad_init(), 0);
    ASSERT_EQ(vizad_change_module("i810-tco", nullptr, 0), 0);
    int id = vizad_open("CLUSTER");
    ASSERT_GT(id, 0);
    ASSERT_EQ(vizad_arm(id, 8000), id);
    std::vector<std::string> working;
    for (const std::string& c : r.failing) {
      // The working scripts are kept so that they can be put back once the failures have been
      // checked.
      working.push_back(dir_.read(c));
      script(c, "echo \"" + c + " $*\" >> " + dir_.file("calls") + "\nexit 1");
    }
    // Drops the commands of the successful first load, so that the log holds only what the failed
    // reload ran.
    dir_.write("calls", "");
    EXPECT_EQ(vizad_arm(id, 9000), id) << "an arm after a failed reload must still keep the device alive";
    EXPECT_EQ(calls(), r.calls);
    std::string s = status();
    EXPECT_NE(s.find("module=i810-tco"), std::string::npos) << "the switch looks disengaged:\n" << s;
    EXPECT_EQ(s.find("watchdog_fd=-1"), std::string::npos) << "the device was left closed:\n" << s;
    EXPECT_NE(s.find("       9.000\n"), std::string::npos) << "the keep-alive is not in the history:\n" << s;
    EXPECT_EQ(vizad_arm(id, 9000), id) << "a later arm must go on keeping the device alive";
    // A failed reload must not record the new range: 9000 ms still counts as outside, so the next
    // arm runs the same commands again.
    EXPECT_EQ(calls(), r.calls + r.calls) << "each arm outside the range tries the reload again";
    for (std::size_t i = 0; i < r.failing.size(); ++i) dir_.write(r.failing[i], working[i]);
    // Only the row where insmod alone failed gets here. Its unload had succeeded, so the module is
    // really gone, and rmmod is now made to fail as it does for a module that is not loaded.
    if (r.failing.size() == 1) {
      // The failed load left no module to unload: the load alone brings it back.
      const std::string working_rmmod = dir_.read("rmmod");
      script("rmmod", "echo \"rmmod $*\" >> " + dir_.file("calls") + "\nexit 1");
      dir_.write("calls", "");
      EXPECT_EQ(vizad_arm(id, 9000), id);
      EXPECT_EQ(calls(), "rmmod i810-tco\ninsmod i810-tco i810_margin=15 nowayout=0\n")
          << "a failed unload must not keep the module from being loaded again";
      // The load with 15 units covers 8401 to 9000 ms, so this arm finds its timeout in range and
      // the command log stays as it was.
      EXPECT_EQ(vizad_arm(id, 9000), id);
      EXPECT_EQ(calls(), "rmmod i810-tco\ninsmod i810-tco i810_margin=15 nowayout=0\n")
          << "once loaded with the new timeout no reload is needed";
      dir_.write("rmmod", working_rmmod);
    }
    ASSERT_EQ(vizad_unarm(id), 0);
  }
}

// softdog counts in seconds, so the default 8000 ms is passed as soft_margin=8.
TEST_F(VizadModules, ClosingTheLastTimerUnloadsAndTheNextOpenLoadsAgain) {
  int id = vizad_open("TELVO");
  ASSERT_GT(id, 0);
  EXPECT_EQ(calls(), "insmod softdog soft_margin=8 nowayout=0\n");
  ASSERT_EQ(vizad_arm(id, 8000), id);
  // The timer is still armed here: the close accepts that without a separate vizad_unarm.
  EXPECT_EQ(vizad_close(id), 0);
  EXPECT_EQ(calls(), "insmod softdog soft_margin=8 nowayout=0\nrmmod softdog\n");
  EXPECT_NE(status().find("module=NONE"), std::string::npos) << status();
  ASSERT_GT(vizad_open("TELVO"), 0);
  EXPECT_EQ(calls(), "insmod softdog soft_margin=8 nowayout=0\nrmmod softdog\ninsmod softdog soft_margin=8 nowayout=0\n");
}

// The misc list says whether a watchdog is registered, the modules list whose it is and, in its
// third column, how many users it has: 1 refuses the open, 0 lets the module be replaced.
TEST_F(VizadModules, AWatchdogInUseByOthersIsLeftAlone) {
  dir_.write("misc", "130 watchdog\n");
  dir_.write("proc_modules", "softdog 16384 1 - Live 0x0\n");
  EXPECT_EQ(vizad_open("TELVO"), -1) << "a watchdog someone holds open must not be unloaded";
  EXPECT_EQ(calls(), "");
  dir_.write("proc_modules", "softdog 16384 0 - Live 0x0\n");
  // The refused open above did not keep the name, so the same one can be used again.
  EXPECT_GT(vizad_open("TELVO"), 0);
  EXPECT_EQ(calls(), "rmmod softdog\ninsmod softdog soft_margin=8 nowayout=0\n")
      << "an idle watchdog of the table is replaced";
  dir_.write("proc_modules", "mystery_wdt 100 0 - Live 0x0\n");
  // TELVO is open at this point. Without a new start the next open would fail as a duplicate and
  // prove nothing about the unknown module.
  ASSERT_EQ(vizad_init(), 0);
  EXPECT_EQ(vizad_open("TELVO"), -1) << "a watchdog that is none of the supported modules is not touched";
}

// Each later part puts the previous setting back before it breaks the next one, so a single piece
// is missing at a time. The restart in between frees the name TELVO, which keeps a duplicate open
// from causing the -1.
TEST_F(VizadModules, FailedLoadByNameTriesTheFileAndMissingPiecesFailTheOpen) {
  dir_.write("insmod.fail", "");
  EXPECT_GT(vizad_open("TELVO"), 0);
  EXPECT_EQ(calls(), "insmod softdog soft_margin=8 nowayout=0\ninsmod " + ko_ +
                         "softdog.ko soft_margin=8 nowayout=0\n");

  ::setenv("VIZAD_MODINFO", dir_.file("no-such-modinfo").c_str(), 1);
  ASSERT_EQ(vizad_init(), 0);
  EXPECT_EQ(vizad_open("TELVO"), -1) << "without modinfo the module is not loaded";

  ::setenv("VIZAD_MODINFO", dir_.file("modinfo").c_str(), 1);
  ::setenv("VIZAD_MODULE_DIR", dir_.file("empty").c_str(), 1);
  ASSERT_EQ(vizad_init(), 0);
  EXPECT_EQ(vizad_open("TELVO"), -1) << "a module that is not installed cannot be loaded";

  ::setenv("VIZAD_MODULE_DIR", dir_.file("modules").c_str(), 1);
  ::setenv("VIZAD_PROC_MISC", dir_.file("no-such-misc").c_str(), 1);
  ASSERT_EQ(vizad_init(), 0);
  EXPECT_EQ(vizad_open("TELVO"), -1) << "an unknown registration state fails the load";
}

// The list is read at the call, since it is rewritten after vizad_init. A result of 0 means loaded
// but unused and differs from -1, which means no such loaded module was found.
TEST_F(VizadModules, UseCountComesFromTheModulesList) {
  dir_.write("proc_modules", "i810_tco 100 2 - Live 0x0\nsoftdog 16384 0 - Live 0x0\n");
  EXPECT_EQ(mod_really_loaded(3), 2) << "the kernel writes i810-tco as i810_tco";
  EXPECT_EQ(mod_really_loaded(0), 0);
  EXPECT_EQ(mod_really_loaded(4), -1);
  EXPECT_EQ(mod_really_loaded(7), -1);
}

}  // namespace
