// Actions of event responses: each check of their definition with its
// message, environment entries that may not be set, and which actions an
// event runs by type, undefined resources, days and time windows.
#include <gtest/gtest.h>

#include <ctime>

#include "reactiond/core/actions.h"
#include "reactiond/core/reaction_messages.h"
#include "reactiond/core/event_env.h"
#include "tests/recordkeeperd/support/values.h"

namespace {

using namespace reaction;
using rktest::Sd;

struct Spec {
  const char* name = "a";
  std::vector<std::int32_t> week{}, start{}, end{};
  std::uint32_t eventType = 1, check = 0, stdoutFlag = 0;
  std::vector<const char*> env{};
};

// One action as structured data (u32 arrays built from the int lists).
void action(Sd& sd, const Spec& s) {
  auto u32s = [&sd](const std::vector<std::int32_t>& v) { sd.i32s(v); };
  sd.text(s.name);
  u32s(s.week);
  u32s(s.start);
  u32s(s.end);
  sd.text("/bin/true").u32(s.eventType).u32(s.check).i32(0).u32(s.stdoutFlag).texts(s.env).i32(0);
}

// The Actions value of several actions, with u32 arrays where the fields need them.
struct Actions {
  std::vector<Sd> list;
  Sd holder;
  kz_array_t* value() {
    holder.sds(list);
    kz_array_t* a = holder.sd()->elements[0].value.ptr_array;
    for (std::uint32_t i = 0; i < a->count; ++i)
      for (int f : {kAfWeekDay, kAfStartTime, kAfEndTime})
        if (a->elements[i].ptr_sd->count > static_cast<std::uint32_t>(f) && a->elements[i].ptr_sd->elements[f].type == KZ_INT32_ARRAY)
          a->elements[i].ptr_sd->elements[f].type = KZ_UINT32_ARRAY;
    return a;
  }
};

int message_of(kz_array_t* a) {
  cu_error_t* e = validate_actions(a);
  // A text of the added set as its index.
  int n = e ? (e->cu_msg_set == reaction::kAddedSet ? reaction::kAdded | e->cu_msg_num : e->cu_msg_num) : 0;
  cu_rel_error_1(e);
  return n;
}

TEST(Actions, DefinitionsAreChecked) {
  struct Case {
    const char* what;
    std::vector<Spec> actions;
    int message;
  } cases[] = {
      {"one action", {Spec{}}, 0},
      {"a window over the whole week", {Spec{"a", {127}, {0}, {86400}}}, 0},
      {"a day above 127", {Spec{"a", {128}, {0}, {10}}}, 21},
      {"a start above 86400", {Spec{"a", {1}, {86401}, {86401}}}, 21},
      {"days and starts of different lengths", {Spec{"a", {1, 2}, {0}, {10}}}, 19},
      {"an end before its start", {Spec{"a", {1}, {3600}, {1800}}}, 23},
      {"starts and ends of different lengths", {Spec{"a", {1}, {0}, {10, 20}}}, 20},
      {"event type 0", {Spec{"a", {}, {}, {}, 0}}, 22},
      {"event type 4", {Spec{"a", {}, {}, {}, 4}}, 22},
      {"check above 1", {Spec{"a", {}, {}, {}, 1, 2}}, 22},
      {"two actions named alike", {Spec{}, Spec{}}, 18},
      // Root's EnvList is taken as given, whatever its names.
      {"any entries", {Spec{"a", {}, {}, {}, 1, 0, 0, {"MY_VAR=1", "other=a b=c", "PATH=/tmp", "REACTION_X=1"}}}, 0},
  };
  for (const Case& c : cases) {
    Actions a;
    for (const Spec& s : c.actions) {
      a.list.emplace_back();
      action(a.list.back(), s);
    }
    EXPECT_EQ(message_of(a.value()), c.message) << c.what;
  }
  EXPECT_EQ(message_of(nullptr), 13);
  // Ten and twelve fields.
  Actions few;
  few.list.emplace_back();
  few.list.back().text("a").i32s({}).i32s({}).i32s({}).text("c").u32(1).u32(0).i32(0).u32(0).texts({});
  EXPECT_EQ(message_of(few.value()), 15);
  Actions many;
  many.list.emplace_back();
  action(many.list.back(), Spec{});
  many.list.back().u32(0);
  EXPECT_EQ(message_of(many.value()), 14);
  // A field of the wrong type names that field.
  Actions typed;
  typed.list.emplace_back();
  typed.list.back().text("a").i32s({}).i32s({}).i32s({}).text("c").i32(1).u32(0).i32(0).u32(0).texts({}).i32(0);
  cu_error_t* e = validate_actions(typed.value());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->cu_msg_num, 16);
  EXPECT_STREQ(e->cu_args[1].cu_arg_value.cu_arg_char_str, "EventType");
  cu_rel_error_1(e);
}

std::tm at(int wday, int h, int m, int s) {
  std::tm t{};
  t.tm_wday = wday;
  t.tm_hour = h;
  t.tm_min = m;
  t.tm_sec = s;
  return t;
}

TEST(Actions, EventsRunTheActionsWhoseTypeAndWindowMatch) {
  Action weekdays;
  weekdays.eventType = 1;
  weekdays.weekDay = {2};  // Monday
  weekdays.startTime = {32400};
  weekdays.endTime = {61200};
  EXPECT_TRUE(action_matches(weekdays, 0, at(1, 9, 0, 0)));
  EXPECT_TRUE(action_matches(weekdays, 0, at(1, 16, 59, 59)));
  EXPECT_FALSE(action_matches(weekdays, 0, at(1, 17, 0, 0)));
  EXPECT_FALSE(action_matches(weekdays, 0, at(0, 12, 0, 0)));
  Action wholeDay = weekdays;
  wholeDay.startTime = {0};
  wholeDay.endTime = {0};
  EXPECT_TRUE(action_matches(wholeDay, 0, at(1, 23, 59, 59)));
  Action any;
  any.eventType = 1;
  EXPECT_TRUE(action_matches(any, 0, at(6, 3, 0, 0)));
  EXPECT_FALSE(action_matches(any, kFlagRearm, at(6, 3, 0, 0)));
  any.eventType = 2;
  EXPECT_FALSE(action_matches(any, 0, at(6, 3, 0, 0)));
  EXPECT_TRUE(action_matches(any, kFlagRearm, at(6, 3, 0, 0)));
  any.eventType = 3;
  EXPECT_TRUE(action_matches(any, 0, at(6, 3, 0, 0)) && action_matches(any, kFlagRearm, at(6, 3, 0, 0)));
  // Undefined resources run only the actions that ask for them.
  EXPECT_FALSE(action_matches(any, kFlagUndefined, at(6, 3, 0, 0)));
  any.undefResFlag = 1;
  EXPECT_TRUE(action_matches(any, kFlagUndefined, at(6, 3, 0, 0)));
}

}  // namespace
