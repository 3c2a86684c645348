// Guards the SCSI tie-breaker module against a table of device answers behind
// its system-call seam (this machine has no SCSI devices): the address words
// (node words override, every key form, bad values), the device lookup that
// stops at the configured address and sends commands to that device only,
// reserve and heartbeat outcomes (reservation conflict, "reset occurred" twice
// then good, failing calls, host errors, other statuses), release (a vanished
// device counts as released), break (bus reset polled while busy), change and
// term.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/tiebreaker/fake_scsi.h"
#include "tests/tiebreaker/tb_error_probe.h"
#include "tiebreaker/tb_scsi.h"

namespace {

using fakescsi::Answer;
using Log = std::vector<std::string>;

// Each test starts with three fake devices behind the system-call seam and gets its handles from
// init(), which starts the log afresh. Tests call the module through its tb_scsi function table,
// then compare results, handle fields and the logged calls. Handles left in handles_ are ended in
// TearDown.
class ScsiModule : public ::testing::Test {
 protected:
  void SetUp() override {
    devices_.dev(0) = fakescsi::at(0, 0, 1, 0);
    devices_.dev(1) = fakescsi::at(0, 0, 3, 0);
    devices_.dev(2) = fakescsi::at(0, 0, 3, 0);  // a second device at the same address is never reached
    devices_.install();
  }
  void TearDown() override {
    // Ending a handle can still send a release and close the device, so this must come before the
    // fake table is uninstalled.
    for (void* h : handles_) tb_scsi.p_tb_term(h);
    devices_.uninstall();
  }
  // A handle for `text`, with the log of its initialisation cleared.
  scsi_track_t* init(const char* text, const char* node = nullptr) {
    void* h = nullptr;
    // A failed init is only reported here, not fatal, so the caller may get null back.
    EXPECT_EQ(tb_scsi.p_tb_init(&h, text, nullptr, node), 0) << text;
    if (h) handles_.push_back(h);
    devices_.clear_log();
    return static_cast<scsi_track_t*>(h);
  }
  // A handle the test has already ended must leave the list, or TearDown would end it a second
  // time.
  void forget(void* h) { std::erase(handles_, h); }

  fakescsi::Table devices_;
  std::vector<void*> handles_;
};

TEST_F(ScsiModule, AddressWords) {
  // The numbers are the address after both texts are merged: in the first row the node's HOST=1
  // replaces HOST=0. A bad override does not fall back to the device text, so HOST=1 with node
  // HOST=1x is refused. Unknown words such as "other" and "X=9" are skipped.
  struct Case {
    const char* device;
    const char* node;
    int host, chan, id, lun;  // -1 somewhere: refused with 106
  } cases[] = {
      {"HOST=0 CHAN=0 ID=3 LUN=0", "HOST=1", 1, 0, 3, 0},
      {"ADAPTER=4,CHANNEL=2,ID=1,LUN=0", nullptr, 4, 2, 1, 0},
      {"HOST=0 BUS=2 ID=1 LUN=5", nullptr, 0, 2, 1, 5},
      {"host=0 chanx=1 id=1 lun=0", nullptr, 0, 1, 1, 0},
      {",,HOST=0,,CHAN=0  ID=0 other LUN=0 X=9", nullptr, 0, 0, 0, 0},
      {nullptr, "HOST=0 CHAN=0 ID=0 LUN=0", 0, 0, 0, 0},
      {"HOST=0 CHAN=0 ID=1", nullptr, 0, 0, 1, -1},
      {"HOST=x CHAN=0 ID=1 LUN=0", nullptr, -1, 0, 1, 0},
      {"HOST=1 CHAN=0 ID=1 LUN=0", "HOST=1x", -1, 0, 1, 0},
      {"HOST=-1 CHAN=0 ID=1 LUN=0", nullptr, -1, 0, 1, 0},
      {"HOST=99999999999 CHAN=0 ID=1 LUN=0", nullptr, -1, 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.device ? c.device : "(none)") + " / " + (c.node ? c.node : "(none)"));
    bool valid = c.host >= 0 && c.chan >= 0 && c.id >= 0 && c.lun >= 0;
    void* h = nullptr;
    int rc = tb_scsi.p_tb_init(&h, c.device, nullptr, c.node);
    // Validation must agree with init on the same words. It runs before the recorded error is
    // read, so it must not leave a different one behind.
    EXPECT_EQ(tb_scsi.p_tb_validate(c.device, nullptr, c.node), valid ? 0 : -1);
    if (!valid) {
      EXPECT_EQ(rc, -1);
      EXPECT_EQ(h, nullptr);
      tbtest::RecordedError e = tbtest::recorded_error();
      EXPECT_EQ(e.msg, 106);
      // A null text is recorded as an empty string, not left out.
      EXPECT_EQ(e.texts, (std::vector<std::string>{c.device ? c.device : "", c.node ? c.node : ""}));
      continue;
    }
    ASSERT_EQ(rc, 0);
    auto* t = static_cast<scsi_track_t*>(h);
    EXPECT_EQ(t->host_no, c.host);
    EXPECT_EQ(t->channel, c.chan);
    EXPECT_EQ(t->scsi_id, c.id);
    EXPECT_EQ(t->lun, c.lun);
    // These handles never enter handles_, so each is ended here.
    EXPECT_EQ(tb_scsi.p_tb_term(h), 0);
  }
  // The unary plus turns both lambdas into plain function pointers of one type, which the braced
  // list needs. The "r" argument supplies no address and does not appear among the recorded texts.
  for (auto* op : {+[](void** h) { return tb_scsi.p_tb_init(h, nullptr, "r", nullptr); },
                   +[](void**) { return tb_scsi.p_tb_validate(nullptr, "r", nullptr); }}) {
    void* h = nullptr;
    EXPECT_EQ(op(&h), -1);
    tbtest::RecordedError e = tbtest::recorded_error();
    EXPECT_EQ(e.msg, 106);
    EXPECT_EQ(e.texts, (std::vector<std::string>{"", ""})) << "both texts missing";
  }
}

TEST_F(ScsiModule, InitFindsTheConfiguredDeviceAndReleasesOnlyIt) {
  void* h = nullptr;
  ASSERT_EQ(tb_scsi.p_tb_init(&h, "HOST=0 CHAN=0 ID=3 LUN=0", nullptr, nullptr), 0);
  handles_.push_back(h);
  // The lookup opens read-only just to ask for the address. Device 0 has id 1 and is closed again,
  // device 1 has id 3 and matches, and only then is it opened read-write for 0x57, the request a
  // release sends.
  EXPECT_EQ(devices_.log, (Log{"open /dev/sg0 ro", "id /dev/sg0", "close /dev/sg0", "open /dev/sg1 ro", "id /dev/sg1",
                               "close /dev/sg1", "open /dev/sg1 rw", "io /dev/sg1 0x57", "close /dev/sg1"}))
      << "the lookup stops at the first match; a held reservation is given up; nothing reaches another device";
  EXPECT_STREQ(static_cast<scsi_track_t*>(h)->sg_name, "/dev/sg1");
  // Init leaves the device closed; the first reserve opens it.
  EXPECT_EQ(static_cast<scsi_track_t*>(h)->sg_fd, -1);
}

TEST_F(ScsiModule, AnAddressNoDeviceCarriesIsLookedForAgainAtEachReserve) {
  scsi_track_t* t = init("HOST=0 CHAN=0 ID=7 LUN=0");
  ASSERT_NE(t, nullptr) << "init succeeds without a device";
  EXPECT_STREQ(t->sg_name, "");
  // With no device found the answer is a denial, not an undetermined result.
  EXPECT_EQ(tb_scsi.p_tb_reserve(t), TB_RESERVE_DENIED);
  EXPECT_EQ(devices_.log_of("open").size(), 128u) << "every generic device name was tried";
  EXPECT_EQ(devices_.log_of("id").size(), 3u) << "the three existing devices were asked for their address";
  EXPECT_TRUE(devices_.log_of("io").empty());

  // The new device sits beyond a gap in the names, so the search must not stop at the first
  // missing one, and an earlier failed search must not be remembered.
  devices_.dev(9) = fakescsi::at(0, 0, 7, 0);
  devices_.clear_log();
  EXPECT_EQ(tb_scsi.p_tb_reserve(t), TB_RESERVE_GRANTED);
  EXPECT_EQ(devices_.log_of("io"), (Log{"io /dev/sg9 0x56"}));
  EXPECT_EQ(t->be_reserved, 1);
}

TEST_F(ScsiModule, ReserveAndHeartbeatOutcomes) {
  struct Case {
    const char* name;
    std::vector<Answer> answers;
    Answer otherwise;
    int reserve;          // result in reserve mode
    // Reserve repeats its request only while a reset is reported: two such answers and a good one
    // make 3 requests, and endless ones stop at 20. Other answers end it at once.
    std::size_t reserve_requests;
    int heartbeat;        // result of a heartbeat
    // A heartbeat makes up to six reserve attempts with a pause between them: endless resets give
    // 6 x 20 = 120 requests and 5 pauses. A conflict, failed call or host error ends it at the
    // first request, while "not ready once" succeeds on the second attempt.
    std::size_t heartbeat_requests;
    std::size_t heartbeat_pauses;  // of 50 ms
  } cases[] = {
      {"good", {}, fakescsi::good(), TB_RESERVE_GRANTED, 1, 0, 1, 0},
      {"reservation conflict", {}, fakescsi::conflict(), TB_RESERVE_DENIED, 1, -1, 1, 0},
      {"reset reported twice, then good", {fakescsi::reset_reported(), fakescsi::reset_reported()}, fakescsi::good(),
       TB_RESERVE_GRANTED, 3, 0, 3, 0},
      {"reset reported without end", {}, fakescsi::reset_reported(), TB_RESERVE_UNDETERMINED, 20, -1, 120, 5},
      {"request call fails", {}, fakescsi::call_fails(EIO), TB_RESERVE_UNDETERMINED, 1, -1, 1, 0},
      {"host error", {}, fakescsi::host_error(), TB_RESERVE_UNDETERMINED, 1, -1, 1, 0},
      {"not ready once, then good", {fakescsi::check_condition(0x02, 0x04)}, fakescsi::good(),
       TB_RESERVE_UNDETERMINED, 1, 0, 2, 1},
      {"unit attention of another kind", {}, fakescsi::check_condition(0x06, 0x2a), TB_RESERVE_UNDETERMINED, 1, -1, 6,
       5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (bool heartbeat : {false, true}) {
      scsi_track_t* t = init("HOST=0 CHAN=0 ID=3 LUN=0");
      fakescsi::Device& d = devices_.dev(1);
      // Answers are set after init because init sends a release of its own, which could use up the
      // first one. From the second round on, that release meets the previous round's answer, and
      // init must succeed even so.
      d.answers.assign(c.answers.begin(), c.answers.end());
      d.otherwise = c.otherwise;
      if (!heartbeat) {
        EXPECT_EQ(tb_scsi.p_tb_reserve(t), c.reserve);
        EXPECT_EQ(devices_.log_of("io").size(), c.reserve_requests);
        EXPECT_TRUE(devices_.log_of("pause").empty()) << "no pause between requests";
        EXPECT_EQ(t->be_reserved, c.reserve == TB_RESERVE_GRANTED);
      } else {
        EXPECT_EQ(tb_scsi.p_tb_reserve_hb(t), c.heartbeat);
        EXPECT_EQ(devices_.log_of("io").size(), c.heartbeat_requests);
        EXPECT_EQ(devices_.log_of("pause"), Log(c.heartbeat_pauses, "pause 50"));
      }
      // A heartbeat sends the same request as a reserve.
      for (const std::string& l : devices_.log_of("io")) EXPECT_EQ(l, "io /dev/sg1 0x56");
    }
  }
}

TEST_F(ScsiModule, OnlyAConflictOrAGrantChangesWhatTheModuleBelieves) {
  scsi_track_t* t = init("HOST=0 CHAN=0 ID=3 LUN=0");
  fakescsi::Device& d = devices_.dev(1);
  ASSERT_EQ(tb_scsi.p_tb_reserve(t), TB_RESERVE_GRANTED);
  d.otherwise = fakescsi::call_fails(EIO);
  EXPECT_EQ(tb_scsi.p_tb_reserve(t), TB_RESERVE_UNDETERMINED);
  // A failed call says nothing about who holds the device, so the earlier grant still stands.
  EXPECT_EQ(t->be_reserved, 1);
  d.otherwise = fakescsi::check_condition(0x05, 0x20);
  EXPECT_EQ(tb_scsi.p_tb_reserve(t), TB_RESERVE_UNDETERMINED);
  EXPECT_EQ(t->be_reserved, 1);
  d.otherwise = fakescsi::conflict();
  EXPECT_EQ(tb_scsi.p_tb_reserve(t), TB_RESERVE_DENIED);
  EXPECT_EQ(t->be_reserved, 0);
  EXPECT_EQ(devices_.log_of("open"), (Log{"open /dev/sg1 rw"})) << "the device stays open between requests";
}

TEST_F(ScsiModule, Release) {
  struct Case {
    const char* name;
    bool opened;        // reserved (and open) before the release
    int open_errno;     // for a closed device
    Answer answer;
    bool gone;          // the device file disappeared
    int result;
    int reserved_after;
  } cases[] = {
      {"released", true, 0, fakescsi::good(), false, 0, 0},
      {"a completed release is not judged", true, 0, fakescsi::conflict(), false, 0, 0},
      {"request call fails", true, 0, fakescsi::call_fails(EIO), false, -1, 1},
      {"host error", true, 0, fakescsi::host_error(), false, -1, 1},
      {"device vanished", false, 0, fakescsi::good(), true, 0, 0},
      {"device not accessible", false, EACCES, fakescsi::good(), false, EACCES, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case may have erased the device or made it unopenable, so each case starts with
    // a new one.
    devices_.dev(1) = fakescsi::at(0, 0, 3, 0);
    scsi_track_t* t = init("HOST=0 CHAN=0 ID=3 LUN=0");
    if (c.opened) {
      ASSERT_EQ(tb_scsi.p_tb_reserve(t), TB_RESERVE_GRANTED);
    }
    // Set by hand so that the cases that never reserved also start out believing they hold the
    // device.
    t->be_reserved = 1;
    // This affects only a later open, so it matters just for the cases whose device is still
    // closed.
    devices_.dev(1).open_errno = c.open_errno;
    devices_.dev(1).otherwise = c.answer;
    if (c.gone) devices_.devices.erase("/dev/sg1");
    devices_.clear_log();
    EXPECT_EQ(tb_scsi.p_tb_release(t), c.result);
    EXPECT_EQ(t->be_reserved, c.reserved_after);
    if (!c.gone && !c.open_errno) {
      EXPECT_EQ(devices_.log_of("io"), (Log{"io /dev/sg1 0x57"}));
    }
  }
  EXPECT_EQ(tb_scsi.p_tb_release(nullptr), 0);
}

TEST_F(ScsiModule, BreakResetsTheBusAndPollsWhileBusy) {
  struct Case {
    const char* name;
    // The first call carries 2 and the later polls 0, so waiting does not reset the bus again.
    // After the first busy answer there are at most three polls: in "busy throughout" four EBUSY
    // answers are used and the final 0 is never reached.
    std::vector<int> resets;
    int open_errno;
    bool gone;
    int result;
    Log log;
  } cases[] = {
      {"done", {0}, 0, false, 0, {"reset /dev/sg1 2"}},
      {"busy twice",
       {EBUSY, EBUSY, 0},
       0,
       false,
       0,
       {"reset /dev/sg1 2", "pause 800", "reset /dev/sg1 0", "pause 800", "reset /dev/sg1 0"}},
      {"busy throughout",
       {EBUSY, EBUSY, EBUSY, EBUSY, 0},
       0,
       false,
       -1,
       {"reset /dev/sg1 2", "pause 800", "reset /dev/sg1 0", "pause 800", "reset /dev/sg1 0", "pause 800",
        "reset /dev/sg1 0"}},
      {"reset refused", {EIO}, 0, false, -1, {"reset /dev/sg1 2"}},
      {"device vanished", {}, 0, true, 0, {}},
      {"device not accessible", {}, EACCES, false, EACCES, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    devices_.dev(1) = fakescsi::at(0, 0, 3, 0);
    scsi_track_t* t = init("HOST=0 CHAN=0 ID=3 LUN=0");
    t->be_reserved = 1;
    devices_.dev(1).resets.assign(c.resets.begin(), c.resets.end());
    devices_.dev(1).open_errno = c.open_errno;
    if (c.gone) devices_.devices.erase("/dev/sg1");
    EXPECT_EQ(tb_scsi.p_quorumprobe(t), c.result);
    Log seen;
    // Opens, closes and other requests are left out; only the order of resets and pauses matters
    // here.
    for (const std::string& l : devices_.log)
      if (l.rfind("reset", 0) == 0 || l.rfind("pause", 0) == 0) seen.push_back(l);
    EXPECT_EQ(seen, c.log);
    // Only -1 keeps the reservation flag; a device that cannot be opened returns EACCES and still
    // clears it.
    EXPECT_EQ(t->be_reserved, c.result == -1 ? 1 : 0);
  }
  EXPECT_EQ(tb_scsi.p_quorumprobe(nullptr), 0);
}

TEST_F(ScsiModule, ChangeMovesAHeldReservationToTheNewDevice) {
  scsi_track_t* t = init("HOST=0 CHAN=0 ID=3 LUN=0");
  // The LUN comes from the node text, so addresses are compared after merging, not as strings.
  EXPECT_EQ(tb_scsi.p_tb_chg(t, "HOST=0 CHAN=0 ID=3", nullptr, "LUN=0"), 0);
  EXPECT_TRUE(devices_.log.empty()) << "the same address does nothing";

  // Unlike init, a change to an address without a device is refused.
  EXPECT_EQ(tb_scsi.p_tb_chg(t, "HOST=0 CHAN=0 ID=8 LUN=0", nullptr, nullptr), -1);
  tbtest::RecordedError e = tbtest::recorded_error();
  EXPECT_EQ(e.msg, 108);
  EXPECT_EQ(e.texts, Log{"sg"});
  EXPECT_EQ(t->scsi_id, 3) << "the handle is unchanged";
  EXPECT_EQ(tb_scsi.p_tb_chg(t, "HOST=0 CHAN=0 ID=1", nullptr, nullptr), -1);
  EXPECT_EQ(tbtest::recorded_error().msg, 106);

  ASSERT_EQ(tb_scsi.p_tb_reserve(t), TB_RESERVE_GRANTED);
  devices_.clear_log();
  EXPECT_EQ(tb_scsi.p_tb_chg(t, "HOST=0 CHAN=0 ID=1 LUN=0", nullptr, nullptr), 0);
  Log commands;
  // Drops the lookup's entries and the closes of device 0, leaving the commands that move the
  // reservation.
  for (const std::string& l : devices_.log)
    if (l.rfind("id", 0) != 0 && l.rfind("open /dev/sg0 ro", 0) != 0 && l.rfind("close /dev/sg0", 0) != 0)
      commands.push_back(l);
  // The old device is released and closed before the new one is opened and reserved, so for a
  // moment neither is held.
  EXPECT_EQ(commands, (Log{"io /dev/sg1 0x57", "close /dev/sg1", "open /dev/sg0 rw", "io /dev/sg0 0x56"}));
  EXPECT_STREQ(t->sg_name, "/dev/sg0");
  EXPECT_EQ(t->be_reserved, 1);
  // A null handle is an error here, whereas release, break and term answer it with 0.
  EXPECT_EQ(tb_scsi.p_tb_chg(nullptr, "HOST=0", nullptr, nullptr), -1);
}

TEST_F(ScsiModule, TermReleasesAnOpenDeviceAndKeepsTheHandleWhenCloseFails) {
  scsi_track_t* t = init("HOST=0 CHAN=0 ID=3 LUN=0");
  ASSERT_EQ(tb_scsi.p_tb_reserve(t), TB_RESERVE_GRANTED);
  devices_.clear_log();
  devices_.close_errno = EIO;
  EXPECT_EQ(tb_scsi.p_tb_term(t), -1);
  EXPECT_EQ(devices_.log, (Log{"io /dev/sg1 0x57", "close /dev/sg1"}));
  devices_.clear_log();
  // After the failed close the handle is still valid and counts as open, so a second term sends
  // the release and the close again.
  EXPECT_EQ(tb_scsi.p_tb_term(t), 0);
  forget(t);
  EXPECT_EQ(devices_.log, (Log{"io /dev/sg1 0x57", "close /dev/sg1"}));
  EXPECT_EQ(tb_scsi.p_tb_term(nullptr), 0);
}

}  // namespace
