// Guards the exactly-once answer: an operation that throws is answered with
// its error, one that ends its response twice sends one answer, one that
// never ends it is answered by the framework with an error (both counted as
// faults) instead of leaving the daemon's client waiting, and a slow request
// on one request thread does not hold up another.
#include "tests/platform/norq_rmf2v/framework_fixture.h"

#include <chrono>

#include "platform/norq_rmf2v/rm_responses.h"

namespace rmtest {
namespace {

enum { kSlow, kFail, kTwice, kNever, kLater, kCancel };

std::uint32_t action_error(const Bytes& rsp) {
  std::uint32_t whole = 0;
  std::vector<rmp::ActionRspEntry> e;
  EXPECT_TRUE(rmp::read_action_rsp(view_of(rsp), &whole, &e));
  return error_code_at(rsp, whole);
}

kz_structured_data_t* millis(std::uint32_t ms) {
  auto* sd = static_cast<kz_structured_data_t*>(std::calloc(1, KZ_SD_SIZE(1)));
  sd->count = 1;
  sd->elements[0].type = KZ_UINT32;
  sd->elements[0].value.val_uint32 = ms;
  return sd;
}

TEST_F(Framework, EveryRequestIsAnsweredExactlyOnce) {
  auto& faults = norq_rmf2v::rm_response_faults();
  unsigned long twice = faults.endedTwice, never = faults.neverEnded;
  struct Case {
    int action;
    int error;
  } cases[] = {{kFail, RM_CERR_INTERNAL}, {kTwice, 0}, {kNever, RM_CERR_NOT_ANSWERED}};
  for (auto& c : cases) {
    Bytes rsp = daemon->classCommand(kWidget, rmp::make_action(c.action, nullptr), nullptr);
    ASSERT_FALSE(rsp.empty()) << "action " << c.action << " was not answered";
    EXPECT_EQ(action_error(rsp), static_cast<std::uint32_t>(c.error)) << "action " << c.action;
    EXPECT_EQ(rmp::read_response_header(view_of(rsp)).flags & rmp::kRspLast, rmp::kRspLast);
  }
  Bytes extra;
  EXPECT_FALSE(daemon->nextResponse(&extra, 300)) << "a response was sent twice";
  EXPECT_EQ(faults.endedTwice, twice + 1);
  EXPECT_EQ(faults.neverEnded, never + 1);
}

TEST_F(Framework, ASlowRequestHoldsOnlyItsOwnThread) {
  kz_structured_data_t* in = millis(1500);
  kz_value_t v{};
  v.ptr_sd = in;
  auto t0 = std::chrono::steady_clock::now();
  ASSERT_TRUE(daemon->send(daemon->group(rmp::make_action(kSlow, &v), rmp::kTargetClass, kWidget, 11)));
  std::free(in);
  Bytes quick = daemon->classCommand(kWidget, rmp::make_get_attrs({0, 1}), nullptr);
  ASSERT_FALSE(quick.empty());
  EXPECT_EQ(rmp::read_response_header(view_of(quick)).code, rmp::kCmdGetAttrValue);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(1200))
      << "the attribute query waited for the slow action";
  Bytes slow;
  ASSERT_TRUE(daemon->nextResponse(&slow, 5000));
  EXPECT_EQ(rmp::read_response_header(view_of(slow)).block_index, 11u);
}

TEST_F(Framework, TimedOperationsRunOnceAndCanBeRemoved) {
  daemon->classCommand(kWidget, rmp::make_start_monitor({{0, 10}}), nullptr);
  kz_structured_data_t* in = millis(200);
  kz_value_t v{};
  v.ptr_sd = in;
  daemon->classCommand(kWidget, rmp::make_action(kLater, &v), nullptr);
  Bytes n;
  ASSERT_TRUE(daemon->waitNotification(rmp::kNotDattrModified, &n, 3000)) << "the timed operation did not run";
  EXPECT_FALSE(daemon->waitNotification(rmp::kNotDattrModified, &n, 600)) << "a one-shot operation ran again";
  in->elements[0].value.val_uint32 = 60000;
  daemon->classCommand(kWidget, rmp::make_action(kLater, &v), nullptr);
  Bytes c = daemon->classCommand(kWidget, rmp::make_action(kCancel, nullptr), nullptr);
  std::uint32_t whole = 0;
  std::vector<rmp::ActionRspEntry> e;
  ASSERT_TRUE(rmp::read_action_rsp(view_of(c), &whole, &e));
  ASSERT_EQ(e.size(), 1u);
  std::free(in);
}

}  // namespace
}  // namespace rmtest
