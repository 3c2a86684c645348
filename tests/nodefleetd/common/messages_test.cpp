// Guards how the node fleet manager packages its errors: the table number,
// not the printed number, picks the text; numbers outside the table get the
// bad-id text but keep their number; every packaged error is copied to the
// cluster log, a common error as message 49 with the function and its text;
// a null error writes nothing; packaged errors and debug text are traced as
// record -1.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nodefleetd/common/fleet_messages.h"
#include "tests/nodefleetd/support/trace_capture.h"
#include "tests/proberd/support/rm_responses.h"

namespace {

using namespace nodefleet;

// Takes the place of the cluster log and keeps the calls in the order they came, so a test can
// count them and look at one by its index.
struct FakeLog : ClusterLog {
  struct Rec {
    int msg;
    std::string text;
    std::vector<std::string> inserts;
  };
  std::vector<Rec> recs;
  // The va_list is not read, so text keeps the default text with its conversions unfilled and
  // inserts stays empty. A test can check the number and the raw text of such a record, not its
  // formatted values.
  void recordV(int msg, const char* defaultText, va_list) override { recs.push_back({msg, defaultText, {}}); }
  void recordTexts(int msg, const char* defaultText, const char* const* inserts, unsigned n) override {
    // The n inserts are copied into strings, so a record stays readable after the caller's
    // pointers are gone. An insert must not be null, since a std::string is built from it.
    recs.push_back({msg, defaultText, std::vector<std::string>(inserts, inserts + n)});
  }
};

class Messages : public ::testing::Test {
 protected:
  void SetUp() override { set_cluster_log(&log_); }
  // The log is taken out before the fixture, and log_ with it, is destroyed. Otherwise the library
  // would keep a pointer to a dead object into the next test.
  void TearDown() override { set_cluster_log(nullptr); }
  FakeLog log_;
};

// Entry 75 prints as 2655-200, which shows that the text follows the table number and not the
// printed one. 0, 114 and -3 lie outside the table and share one text, yet cu_msg_num still holds
// the number passed in.
TEST_F(Messages, TheTableNumberPicksTheTextAndOutOfRangeNumbersAreKept) {
  struct Case {
    int msg;
    std::string text;
  } cases[] = {
      {112, "2655-076 Unable to acquire lock on SetupMMPeerDomain. Lock is currently in use.\n"},
      {75, "2655-200 Bad or missing parameters to invocation of class action.\n"},
      {0, "Bad message id for message set NodeFleet_set"},
      {114, "Bad message id for message set NodeFleet_set"},
      {-3, "Bad message id for message set NodeFleet_set"},
  };
  for (const Case& c : cases) {
    ErrorRef e(pkg_error(kErrBadValue, c.msg, "test", nullptr));
    ASSERT_NE(e.e, nullptr);
    EXPECT_EQ(e.e->cu_msg_num, c.msg);
    EXPECT_EQ(std::string(e.e->cu_msg_cat), kCatalog);
    EXPECT_EQ(e.e->cu_msg_set, 1);
    EXPECT_EQ(rmtesting::err_of(e.e).text, c.text) << c.msg;
  }
  EXPECT_EQ(log_.recs.size(), 5u) << "every packaged error is copied to the cluster log";
}

TEST_F(Messages, InsertsAreFormattedAndCopiedToTheLog) {
  ErrorRef e(pkg_error(kErrRepeated, kMsgRepeated, "setAttributeValues", nullptr, "Frequency"));
  EXPECT_EQ(e.e->cu_error_id, kErrRepeated);
  EXPECT_EQ(rmtesting::err_of(e.e).text, "2655-002 Attribute Frequency appears in request more than once.\n");
  ASSERT_EQ(log_.recs.size(), 1u);
  EXPECT_EQ(log_.recs[0].msg, kMsgRepeated);
}

TEST_F(Messages, CommonErrorsAndCopiedErrorsAreLoggedAsMessage49) {
  // No message number is passed here. The log gets kMsgFunctionError with two inserts, the
  // function name first and the error's text second.
  ErrorRef e(pkg_common_error(kErrNoAttribute, "getClassAttributeValues"));
  EXPECT_EQ(e.e->cu_error_id, kErrNoAttribute);
  ASSERT_EQ(log_.recs.size(), 1u);
  EXPECT_EQ(log_.recs[0].msg, kMsgFunctionError);
  ASSERT_EQ(log_.recs[0].inserts.size(), 2u);
  EXPECT_EQ(log_.recs[0].inserts[0], "getClassAttributeValues");
  EXPECT_FALSE(log_.recs[0].inserts[1].empty());

  nodefleetlog_error("X::y", nullptr);
  EXPECT_EQ(log_.recs.size(), 1u) << "a null error writes nothing";
  nodefleetlog_error("X::y", e.e);
  ASSERT_EQ(log_.recs.size(), 2u);
  EXPECT_EQ(log_.recs[1].inserts[0], "X::y");
  EXPECT_NE(e.e, nullptr) << "the caller's error is not released";
}

TEST_F(Messages, ErrorsAndDebugTextAreTracedAsRecordMinusOne) {
  // The capture has to exist before the three calls below, each of which adds one record with id
  // -1.
  fleettest::TraceCapture trace;
  ErrorRef a(pkg_error(kErrRepeated, kMsgRepeated, "setAttributeValues", nullptr, "Frequency"));
  ErrorRef b(pkg_common_error(kErrNoAttribute, "getClassAttributeValues"));
  nodefleetinfo_trace("a debug text %d", 7);
  EXPECT_EQ(trace.ids(), (std::vector<int>{-1, -1, -1})) << trace.text();
  EXPECT_TRUE(trace.inOrder({"setAttributeValues", "getClassAttributeValues", "a debug text 7"})) << trace.text();
}

TEST(MessagesTime, MicrosecondsBecomeNanoseconds) {
  timespec t{};
  getCurrentTime(&t);
  // A clock read in microseconds and multiplied by 1000 leaves no remainder: 123456 microseconds
  // become 123456000 nanoseconds.
  EXPECT_EQ(t.tv_nsec % 1000, 0);
  EXPECT_LT(t.tv_nsec, 1000000000);
  timespec later = seconds_from_now(20);
  // At least 20 rather than exactly 20, because the second may turn over between the two clock
  // readings.
  EXPECT_GE(later.tv_sec, t.tv_sec + 20);
}

}  // namespace
