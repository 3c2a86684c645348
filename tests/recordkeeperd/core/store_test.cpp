// Adding, selecting, deleting and pruning records of the store: time order,
// sequence numbers shared by all subsystems, every refusal of a writer's
// record, the size budget and retention of one subsystem pruning only its own
// oldest records, selections at class and resource level, and deletion
// notices in ranges; a record equal to one the log holds is a record of its
// own.
#include <gtest/gtest.h>

#include "recordkeeperd/core/rk_messages.h"
#include "tests/recordkeeperd/core/store_fixture.h"

namespace {

using namespace recordkeeper;
using rktest::Sd;
using rktest::StoreTest;

TEST_F(StoreTest, RecordsLieInTimeOrderWithRisingSequenceNumbers) {
  prepare();
  ASSERT_EQ(addAlpha(300, "third"), 0);
  ASSERT_EQ(addBeta(100, "first"), 0);
  ASSERT_EQ(addAlpha(200, "second"), 0);
  ASSERT_EQ(addAlpha(200, "second-too"), 0);  // equal time: after the earlier one
  EXPECT_EQ(get(), (std::vector<std::string>{"BETA/2/100/first", "ALPHA/3/200/second/0", "ALPHA/4/200/second-too/0",
                                              "ALPHA/1/300/third/0"}));
  EXPECT_EQ(store->recordCount(), 4u);
  EXPECT_EQ(alpha->records, 3u);
  EXPECT_EQ(store->oldestTime(alpha->index()), 200);
  EXPECT_EQ(store->newestTime(alpha->index()), 300);
  EXPECT_EQ(told.added, 4);
  // A restart finds the same log.
  open();
  prepare();
  EXPECT_EQ(get().size(), 4u);
  EXPECT_EQ(store->fileLastSeq(), 4);
  ASSERT_EQ(addBeta(50, "oldest"), 0);
  EXPECT_EQ(get().front(), "BETA/5/50/oldest");
}

TEST_F(StoreTest, EqualRecordsAreEachStoredWithTheirOwnNumber) {
  // Two events of one second with the same text are two records: each gets
  // its sequence number and its notice, now and after a restart.
  prepare();
  ASSERT_EQ(addAlpha(200, "sent", 7), 0);
  ASSERT_EQ(addAlpha(300, "newer"), 0);
  ASSERT_EQ(addAlpha(200, "sent", 7), 0);
  EXPECT_EQ(get(), (std::vector<std::string>{"ALPHA/1/200/sent/7", "ALPHA/3/200/sent/7", "ALPHA/2/300/newer/0"}));
  EXPECT_EQ(store->fileLastSeq(), 3);
  EXPECT_EQ(alpha->records, 3u);
  EXPECT_EQ(told.added, 3);
  open();
  prepare();
  ASSERT_EQ(addAlpha(300, "newer"), 0);
  EXPECT_EQ(get().back(), "ALPHA/4/300/newer/0");
  EXPECT_EQ(store->fileLastSeq(), 4);
  EXPECT_EQ(alpha->records, 4u);
}

TEST_F(StoreTest, WritersRecordsAreCheckedAgainstTheirTemplate) {
  prepare();
  struct Case {
    const char* what;
    std::function<void(Sd&)> build;
    int code, msg;
  } cases[] = {
      {"too few elements", [](Sd& r) { r.i64(1).u32(0).u32(1); }, 13, kMsgRecordCount},
      {"Time not 64-bit", [](Sd& r) { r.i32(1).u32(0).u32(1).u32(1).text("w").i32(0); }, 13, kMsgCommonType},
      {"SourceNode not unsigned", [](Sd& r) { r.i64(1).u32(0).u32(1).i32(1).text("w").i32(0); }, 13, kMsgCommonType},
      {"an unknown template", [](Sd& r) { r.i64(1).u32(0).u32(77).u32(1); }, 13, kMsgTemplateUnknown},
      {"a field too many", [](Sd& r) { r.i64(1).u32(0).u32(1).u32(1).text("w").i32(0).i32(0); }, 13, kMsgRecordCount},
      {"a field of the wrong type", [](Sd& r) { r.i64(1).u32(0).u32(1).u32(1).text("w").u32(0); }, 13,
       kMsgFieldWrongType},
  };
  for (const Case& c : cases) {
    Sd r;
    c.build(r);
    cu_error_t* err = nullptr;
    EXPECT_EQ(store->addRecord(*alpha, r.sd(), &err), c.code) << c.what;
    ASSERT_NE(err, nullptr) << c.what;
    EXPECT_EQ(err->cu_msg_num, c.msg) << c.what;
    cu_rel_error_1(err);
  }
  cu_error_t* err = nullptr;
  EXPECT_EQ(store->addRecord(*alpha, nullptr, &err), 13);
  cu_rel_error_1(err);
  EXPECT_EQ(store->recordCount(), 0u);
  EXPECT_EQ(store->fileLastSeq(), 0);
  // A missing text is kept as the empty text.
  Sd r = rktest::record(5, 0, 1);
  r.text(nullptr).i32(3);
  err = nullptr;
  ASSERT_EQ(store->addRecord(*alpha, r.sd(), &err), 0);
  EXPECT_EQ(get(), (std::vector<std::string>{"ALPHA/1/5//3"}));
}

TEST_F(StoreTest, TheBudgetPrunesTheOldestRecordsOfItsSubsystemOnly) {
  prepare();
  alpha->setBudget(budget_of(1));  // 1 MiB
  std::string big(20000, 'x');
  ASSERT_EQ(addBeta(1, "beta keeps this"), 0);
  for (int i = 0; i < 120; ++i) ASSERT_EQ(addAlpha(10 + i, big.c_str(), i), 0) << i;
  EXPECT_LE(alpha->usedBytes, 1u << 20);
  EXPECT_LT(alpha->records, 120u);
  std::vector<std::string> left = get(alpha.get(), "", 0);
  // The newest are kept, the oldest went; BETA's record is untouched.
  EXPECT_EQ(left.back().substr(0, 10), "ALPHA/121/");
  std::uint32_t firstKept = 120 - alpha->records;
  EXPECT_EQ(left.front().substr(0, 6 + std::to_string(firstKept + 2).size()), "ALPHA/" + std::to_string(firstKept + 2));
  EXPECT_EQ(get(beta.get()), (std::vector<std::string>{"BETA/1/1/beta keeps this"}));
  EXPECT_FALSE(told.removed.empty());
  // A record larger than the budget is refused and nothing is deleted for it.
  std::uint32_t before = alpha->records;
  std::string huge(2 << 20, 'y');
  cu_error_t* err = nullptr;
  Sd r = rktest::record(500, 0, 1);
  r.text(huge.c_str()).i32(0);
  EXPECT_EQ(store->addRecord(*alpha, r.sd(), &err), 14);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->cu_msg_num, kMsgNoRoom);
  cu_rel_error_1(err);
  EXPECT_EQ(alpha->records, before);
}

TEST_F(StoreTest, RetentionPrunesAtOnceAndBeforeAdding) {
  prepare();
  std::int64_t hour = kMicrosPerHour;
  ASSERT_EQ(addAlpha(clock - 5 * hour, "five hours ago"), 0);
  ASSERT_EQ(addAlpha(clock - 2 * hour, "two hours ago"), 0);
  ASSERT_EQ(addBeta(clock - 5 * hour, "beta old"), 0);
  alpha->setRetention(retention_of(3));
  store->pruneByTime(alpha->index());
  EXPECT_EQ(get(alpha.get()).size(), 1u);
  EXPECT_EQ(get(beta.get()).size(), 1u);
  // Time moves on: the next add first removes what the retention no longer keeps.
  clock += 2 * hour;
  ASSERT_EQ(addAlpha(clock, "now"), 0);
  EXPECT_EQ(get(alpha.get()), (std::vector<std::string>{"ALPHA/4/" + std::to_string(clock) + "/now/0"}));
  // A retention of 0 keeps forever.
  beta->setRetention(0);
  store->pruneByTime(AuditStore::kAllSubsystems);
  EXPECT_EQ(get(beta.get()).size(), 1u);
}

TEST_F(StoreTest, SelectionsAtClassAndResourceLevel) {
  prepare();
  addAlpha(100, "ann", 1, 0);
  addAlpha(200, "bob", 2, 1);
  addBeta(300, "note");
  Sd none = rktest::record(400, 0, 2);  // a template without fields
  cu_error_t* err = nullptr;
  ASSERT_EQ(store->addRecord(*alpha, none.sd(), &err), 0);
  EXPECT_EQ(get(nullptr, "Category == 1"), (std::vector<std::string>{"ALPHA/2/200/bob/2"}));
  EXPECT_EQ(get(nullptr, "Subsystem == 'BETA'"), (std::vector<std::string>{"BETA/3/300/note"}));
  EXPECT_EQ(get(nullptr, "Time > 150 && Time < 350").size(), 2u);
  EXPECT_EQ(get(nullptr, "   ").size(), 4u);
  // Class level knows only the common fields.
  EXPECT_EQ(get(nullptr, "Who == 'ann'").front().rfind("error", 0), 0u);
  // Resource level knows the subsystem's fields; records lacking one never match.
  EXPECT_EQ(get(alpha.get(), "Who == 'ann'"), (std::vector<std::string>{"ALPHA/1/100/ann/1"}));
  EXPECT_EQ(get(alpha.get(), "Count >= 1").size(), 2u);
  EXPECT_EQ(get(alpha.get(), "TemplateId == 2").size(), 1u);
  EXPECT_EQ(get(alpha.get(), "Note == 'note'").front().rfind("error", 0), 0u);  // BETA's field
  // Without detail only the inserts are given (the format "%1$s" takes one).
  EXPECT_EQ(get(alpha.get(), "Who == 'bob'", 0), (std::vector<std::string>{"ALPHA/2/200/bob"}));
}

TEST_F(StoreTest, DeletionsAreAnnouncedInRangesOfSequenceNumbers) {
  prepare();
  for (int i = 1; i <= 10; ++i) addAlpha(i, "r", i);
  std::uint32_t deleted = 0;
  cu_error_t* err = nullptr;
  ASSERT_EQ(store->deleteRecords(alpha.get(), "(Count >= 5 && Count <= 7) || Count == 9", nullptr, &deleted, &err), 0);
  EXPECT_EQ(deleted, 4u);
  ASSERT_EQ(told.removed.size(), 1u);
  EXPECT_EQ(told.removed[0], (std::vector<std::int64_t>{5, 7, 9, 9}));
  // A monitor of LastSeqNumber hears of each deleted record; the newest stays 10.
  EXPECT_EQ(told.lastSeqs, (std::vector<std::int64_t>{10, 10, 10, 10}));
  // Blank criteria delete nothing.
  ASSERT_EQ(store->deleteRecords(alpha.get(), "  ", nullptr, &deleted, &err), 0);
  EXPECT_EQ(deleted, 0u);
  // Deleting the newest record recomputes the subsystem's last number.
  told.lastSeqs.clear();
  ASSERT_EQ(store->deleteRecords(alpha.get(), "Count == 10", nullptr, &deleted, &err), 0);
  EXPECT_EQ(told.lastSeqs, (std::vector<std::int64_t>{8}));
  EXPECT_EQ(store->fileLastSeq(), 10);  // the file's counter never goes down
  addAlpha(11, "after");
  EXPECT_EQ(get(alpha.get(), "Who == 'after'").front().substr(0, 9), "ALPHA/11/");
}

TEST_F(StoreTest, ClassLevelDeletesOnlyWhereAllowed) {
  prepare();
  addAlpha(1, "a");
  addBeta(2, "b");
  std::uint32_t deleted = 0;
  cu_error_t* err = nullptr;
  auto onlyBeta = [](const Subsystem& s) { return s.name() == "BETA"; };
  ASSERT_EQ(store->deleteRecords(nullptr, "Time > 0", onlyBeta, &deleted, &err), 0);
  EXPECT_EQ(deleted, 1u);
  EXPECT_EQ(get(), (std::vector<std::string>{"ALPHA/1/1/a/0"}));
}

TEST_F(StoreTest, ManyRangesAreAnnouncedInSeveralNotices) {
  prepare();
  for (int i = 1; i <= 600; ++i) addAlpha(i, "r", i);
  std::uint32_t deleted = 0;
  cu_error_t* err = nullptr;
  ASSERT_EQ(store->deleteRecords(alpha.get(), "Count % 2 == 0", nullptr, &deleted, &err), 0);
  EXPECT_EQ(deleted, 300u);
  std::size_t pairs = 0;
  for (const auto& r : told.removed) pairs += r.size() / 2;
  EXPECT_EQ(pairs, 300u);
  EXPECT_GE(told.removed.size(), 2u);
}

TEST_F(StoreTest, TemplateRecordsGoWithTheirTemplate) {
  prepare();
  addAlpha(1, "a");
  Sd none = rktest::record(2, 0, 2);
  cu_error_t* err = nullptr;
  ASSERT_EQ(store->addRecord(*alpha, none.sd(), &err), 0);
  std::uint32_t two = 2;
  store->wrlock();
  store->deleteAllRecords(*alpha, &two);
  store->unlockExclusive();
  EXPECT_EQ(get(alpha.get()), (std::vector<std::string>{"ALPHA/1/1/a/0"}));
}

}  // namespace
